// Words of a control command that carry arbitrary bytes (a character's name,
// a new password): the control line splits on blanks and ends at '\n', so
// such a word travels escaped, and the daemon decodes it.
//
// The escapes are those of the log's quoted values (\xHH, \uHHHH, \\, \",
// \n, \r, \t), so that a name can be given exactly as `quellmoorctl
// characters` prints it, without its quotes.
#pragma once

#include <string>
#include <string_view>

// `bytes` with every byte outside '!'..'~', and '\\' and '"', written as
// \xHH: a word without blanks that DecodeControlWord turns back into
// `bytes`.
std::string EncodeControlWord(std::string_view bytes);
// The same, appended to `*out`; at most 4 bytes per byte of `bytes` (reserve
// that much first and nothing is reallocated).
void AppendControlWord(std::string* out, std::string_view bytes);

// Decodes the escapes of `word` into `*bytes` (replaced). False for an
// escape that is cut short or unknown; `*bytes` then holds what was decoded
// before it. `*bytes` is reserved to the word's length first and never grows
// beyond it, so no copy of the bytes is left in freed memory.
bool DecodeControlWord(std::string_view word, std::string* bytes);
