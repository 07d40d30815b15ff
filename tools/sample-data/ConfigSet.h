// The configuration set of the sample data: the class files a host reads
// from its configuration folder, made from the generated markets.
//
//   SYSMarket.XML          categories with market-type classes, bracket classes
//                          bound to reference sections, the pair classes and
//                          hot keys (SortKey, SumKey, Key)
//   MarketREFENTCE.ini     the pair sections (AH, AB, subscription codes,
//                          convertible bonds) and the class lists (index block,
//                          main indexes, the two connect lists, risk warning)
//   Margin.ini             the margin securities, CR LF
//   BLOCKIndustryPlus.INI, BLOCKHotSpotPlus.INI, BLOCKAreaPlus.INI,
//   BlockFengGePlus.INI    the block files (industries, concepts, regions, styles)
//   BlockIndexLabel.ini    the index membership
//
// Generation 0 is the host's starting set; generation 1 the updated set the
// server delivers (the block files move members, add blocks and drop one;
// margin and membership change too). All texts are GBK.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "SampleData.h"

namespace sampledata {

using ConfigFile = std::pair<std::string, std::string>;  // name, bytes

// The files of one generation (0 or 1). False when a text has no GBK form.
bool ConfigSet(const std::vector<Market>& markets, int generation, std::vector<ConfigFile>* out);

// Writes generation 1 into DIR/Config (what quote-sim serves as configuration
// files), dated a day ahead so that it is newer than the host's copies, and
// generation 0 into DIR/HostConfig (copy it to <data root>/Config). False with
// a message when a file cannot be written.
bool WriteConfigSets(const std::string& dir, const std::vector<Market>& markets, std::string* error);

}  // namespace sampledata
