// The spooler's words: what the printers module's status code shares
// between the spooler's own states (spooler_words.cpp), the device checks
// (device_uri.cpp) and the following of jobs (spooler_status.cpp). The
// words themselves (FromCupsPrinter, FromPrinterInfo2, ...) are declared in
// spooler_status.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace printers::words {

// items joined by ", ".
std::string Joined(const std::vector<std::string>& items);
// a, then "; " and b; either alone when the other is empty.
std::string JoinedDetail(std::string a, std::string_view b);
// a and b alike but for the letters' case (ASCII).
bool SameLetters(std::string_view a, std::string_view b);
// word added at the end of words unless empty or there already.
void AddWord(std::vector<std::string>& words, std::string_view word);

}  // namespace printers::words
