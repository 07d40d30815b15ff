// The request configuration ("DataServerAsk.xml") that points the library's
// configured requests at what the loopback data server serves: copy it to
// <data root>/Config/DataServer/DataServerAsk.xml.
#pragma once

#include <string>

namespace datasim {

// The whole document.
std::string SampleDataServerAskXml();
// Writes it as DIR/DataServerAsk.xml (DIR created when missing); false when it cannot.
bool WriteSampleDataServerAskXml(const std::string& dir);

}  // namespace datasim
