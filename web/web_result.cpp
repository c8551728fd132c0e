// The page reads a result through these and frees it.
#include "web/web_result.h"

using starloom::web::WebResult;

extern "C" {

int StarloomResultStatus(const WebResult* result) { return result->status; }
const std::uint8_t* StarloomResultBytes(const WebResult* result) { return result->bytes.data(); }
std::size_t StarloomResultSize(const WebResult* result) { return result->bytes.size(); }
const char* StarloomResultText(const WebResult* result) { return result->text.c_str(); }
void StarloomResultFree(WebResult* result) { delete result; }

}  // extern "C"
