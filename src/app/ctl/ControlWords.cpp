#include "app/ctl/ControlWords.h"

#include <cstdint>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the `digits` hex digits at `at`, or -1.
long HexNumber(std::string_view word, std::size_t at, std::size_t digits) {
  // Every caller passes an at no larger than word.size(), so the subtraction cannot wrap; "\x4" at
  // the end of a word leaves 1 < 2 digits and gives -1.
  if (word.size() - at < digits) return -1;
  long value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int digit = HexDigit(word[at + k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Three bytes at most are enough, because four hex digits reach only U+FFFF; e.g. 0xE9 gives 0xC3
// 0xA9.
void AppendUtf8(std::string* out, unsigned long code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string EncodeControlWord(std::string_view bytes) {
  std::string word;
  // "\xHH" is four characters, the most one byte can become.
  word.reserve(bytes.size() * 4);
  AppendControlWord(&word, bytes);
  return word;
}

void AppendControlWord(std::string* out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string& word = *out;
  for (const char c : bytes) {
    const auto u = static_cast<std::uint8_t>(c);
    // A blank (0x20) becomes "\x20", the bytes 0xC3 0xA9 become "\xc3\xa9"; the hex digits are
    // always lowercase.
    if (u > 0x20 && u < 0x7F && c != '\\' && c != '"') {
      word.push_back(c);
    } else {
      word.append("\\x");
      word.push_back(kDigits[u >> 4]);
      word.push_back(kDigits[u & 0x0F]);
    }
  }
}

bool DecodeControlWord(std::string_view word, std::string* bytes) {
  bytes->clear();
  // Every escape is longer than what it stands for (\uHHHH: six characters
  // for at most three bytes): the decoded text never outgrows the word.
  bytes->reserve(word.size());
  std::size_t at = 0;
  while (at < word.size()) {
    const char c = word[at++];
    if (c != '\\') {
      bytes->push_back(c);
      continue;
    }
    // A backslash that ends the word is an escape cut short.
    if (at == word.size()) return false;
    const char kind = word[at++];
    switch (kind) {
      case '\\': bytes->push_back('\\'); break;
      case '"': bytes->push_back('"'); break;
      case 'n': bytes->push_back('\n'); break;
      case 'r': bytes->push_back('\r'); break;
      case 't': bytes->push_back('\t'); break;
      case 'x': {
        const long value = HexNumber(word, at, 2);
        if (value < 0) return false;
        // "\x00" yields a zero byte, so the decoded bytes may contain zeros.
        bytes->push_back(static_cast<char>(value));
        at += 2;
        break;
      }
      case 'u': {
        const long value = HexNumber(word, at, 4);
        if (value < 0) return false;
        AppendUtf8(bytes, static_cast<unsigned long>(value));
        at += 4;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}
