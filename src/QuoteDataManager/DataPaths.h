// The names of the files and folders under the data root, in one place.
//
// The data root and its four folders ("SysData", "UserConfig", "DataServer", "Config") are the
// platform's (g_GetSysDataName and the other getters of "vekutil/vekutil.h"). Below them the library
// names its own files with the texts here; paths are joined with '\\' as the library always has
// ("%s\\%s"), and the platform's file calls turn it into '/'.
//
// The system-data folder holds one folder per market, named by the market's short name
// (GetShortName; "NONE" for an id without one):
//   <market>\MARKETData.Dt, STOCKDATA.Dt, MARKETStockTradeTime.Dt   the local market files
//   <market>\MarketInitXML.lx, MarketBriefInitXML.lx                 the stored init documents
//   <market>\Minute\MarketLimit<kind>.dat                            the market-limit files
//   <market>\Status\MarketStatus.xml                                 the market-status document
//   <market>\His\<period folder>, Minute, Tick, MatchTick, CloseMatchTick, ExRight, Finance
//                                                                    the history folders (one file
//                                                                    per security, named by its code)
//   <market>\InfoRT, InfoHIS, InfoBASE (each with a folder per vendor id, "%02d")
// and the information-mine folders OldInfo and OldInfo\Info.
// The configuration folder holds QuoteEx.dat, MarketAllXML.xml and Forex.xml.
// The user-configuration folder holds UserStockClass.dat (the user lists).
#pragma once

namespace DataPath {

// ---- Files of a market's folder --------------------------------------------------------------
inline constexpr char kMarketFile[] = "MARKETData.Dt";
inline constexpr char kStockFile[] = "STOCKDATA.Dt";
inline constexpr char kTradeTimeFile[] = "MARKETStockTradeTime.Dt";
inline constexpr char kInitXmlFile[] = "MarketInitXML.lx";
inline constexpr char kBriefInitXmlFile[] = "MarketBriefInitXML.lx";
// In the minute folder; %d the limit kind.
inline constexpr char kMarketLimitFileFormat[] = "%s\\MarketLimit%d.dat";
// Relative to the market's folder; also the name the quote server's file reply gives it.
inline constexpr char kStatusFile[] = "Status\\MarketStatus.xml";
// A file the quote server delivers into the market's folder (the name its file reply gives).
inline constexpr char kFinanceFile[] = "Finance\\Finance3.dat";

// ---- Folders of a market's folder ------------------------------------------------------------
inline constexpr char kHisFolder[] = "His";
inline constexpr char kMinuteFolder[] = "Minute";
inline constexpr char kTickFolder[] = "Tick";
inline constexpr char kMatchTickFolder[] = "MatchTick";
inline constexpr char kCloseMatchTickFolder[] = "CloseMatchTick";
inline constexpr char kExRightFolder[] = "ExRight";
inline constexpr char kFinanceFolder[] = "Finance";
inline constexpr char kStatusFolder[] = "Status";
// The information-mine folders of a market, and of the system-data folder.
inline constexpr const char* kInfoFolders[] = {"InfoRT", "InfoHIS", "InfoBASE"};
inline constexpr char kOldInfoFolder[] = "OldInfo";
inline constexpr char kOldInfoInfoFolder[] = "OldInfo\\Info";

// The K-line folders below the His folder, by period id 1..15 (index = period id; 0 has none).
inline constexpr const char* kKLineFolders[16] = {nullptr, "M1",  "M5", "M15", "M30", "M60",   "KPM120", "KPSC",
                                                  "DA",    "WK",  "MT", "SE",  "HY",  "YE",    "KPSC5",  "KPSC15"};

// ---- Files of the configuration folder -------------------------------------------------------
inline constexpr char kQuoteExFile[] = "QuoteEx.dat";         // the main and extended market-id lists
inline constexpr char kMarketAllXmlFile[] = "MarketAllXML.xml";  // the extended markets
inline constexpr char kForexFile[] = "Forex.xml";

// ---- The class files of the configuration folder ---------------------------------------------
inline constexpr char kSysMarketXmlFile[] = "SYSMarket.XML";          // categories, classes, hot keys
inline constexpr char kMarketReferenceFile[] = "MarketREFENTCE.ini";  // relation pairs and class lists
inline constexpr char kMarginFile[] = "Margin.ini";                   // the margin set
inline constexpr char kBlockIndexLabelFile[] = "BlockIndexLabel.ini"; // index membership
inline constexpr char kBlockIndustryFile[] = "BLOCKIndustryPlus.INI";
inline constexpr char kBlockHotSpotFile[] = "BLOCKHotSpotPlus.INI";
inline constexpr char kBlockAreaFile[] = "BLOCKAreaPlus.INI";
inline constexpr char kBlockStyleFile[] = "BlockFengGePlus.INI";
inline constexpr char kDelistingStockFile[] = "DelistingStock.dat";
inline constexpr char kStockVoteInfoFile[] = "StockVoteInfo.dat";

// ---- Files of the user-configuration folder --------------------------------------------------
// The user lists (the classes of the category "自选") with their stocks, in display order.
inline constexpr char kUserListFile[] = "UserStockClass.dat";

// ---- Files of the data-server folder -------------------------------------------------------
// The finance data manager's cache folder ("%s" the data-server folder) and, in it, one file per
// category ("%s" the folder with its separator, then the category word).
inline constexpr char kFinanceDataFolderFormat[] = "%s\\FinanceData\\";
inline constexpr char kFinanceCacheFileFormat[] = "%s%s.data";

}  // namespace DataPath
