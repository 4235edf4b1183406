// Boost.JSON's compiled part (error texts, the parser's stack), built here
// with the hub rather than linked from a library, so that the Windows cross
// build needs no build of Boost for mingw. Exactly one file may include it.
#include <boost/json/src.hpp>
