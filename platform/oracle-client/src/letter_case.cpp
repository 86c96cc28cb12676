// Letter case of UTF-8 text; see letter_case.h.
//
// The table lists blocks of letters by how their cases pair: a constant
// distance between the two cases, or neighbours where the capital comes
// first (even code points capital) or second. The few letters that fit no
// block are listed one by one.
#include "letter_case.h"

namespace vnh::ocisqlite {
namespace {

enum class Pairing {
  Offset,       // lower = upper + offset over [first, last] of the capitals
  EvenCapital,  // neighbours: the even code point is the capital
  OddCapital,   // neighbours: the odd code point is the capital
};

struct Block {
  char32_t first, last;  // the capitals' range (Offset) or the whole block
  Pairing pairing;
  int offset = 0;
};

constexpr Block kBlocks[] = {
    {0x0041, 0x005A, Pairing::Offset, 0x20},  // Latin A-Z
    {0x00C0, 0x00D6, Pairing::Offset, 0x20},  // Latin-1 capitals before the multiplication sign
    {0x00D8, 0x00DE, Pairing::Offset, 0x20},
    {0x0100, 0x012F, Pairing::EvenCapital},  // Latin Extended-A
    {0x0132, 0x0137, Pairing::EvenCapital},
    {0x0139, 0x0148, Pairing::OddCapital},
    {0x014A, 0x0177, Pairing::EvenCapital},
    {0x0179, 0x017E, Pairing::OddCapital},
    {0x01CD, 0x01DC, Pairing::OddCapital},  // Latin Extended-B, the regular runs
    {0x01DE, 0x01EF, Pairing::EvenCapital},
    {0x01F8, 0x021F, Pairing::EvenCapital},
    {0x0222, 0x0233, Pairing::EvenCapital},
    {0x0391, 0x03A1, Pairing::Offset, 0x20},  // Greek
    {0x03A3, 0x03AB, Pairing::Offset, 0x20},
    {0x0388, 0x038A, Pairing::Offset, 0x25},
    {0x038E, 0x038F, Pairing::Offset, 0x3F},
    {0x03D8, 0x03EF, Pairing::EvenCapital},
    {0x0410, 0x042F, Pairing::Offset, 0x20},  // Cyrillic
    {0x0400, 0x040F, Pairing::Offset, 0x50},
    {0x0460, 0x0481, Pairing::EvenCapital},
    {0x048A, 0x04BF, Pairing::EvenCapital},
    {0x04C1, 0x04CE, Pairing::OddCapital},
    {0x04D0, 0x052F, Pairing::EvenCapital},
    {0x0531, 0x0556, Pairing::Offset, 0x30},  // Armenian
    {0x1E00, 0x1E95, Pairing::EvenCapital},   // Latin Extended Additional
    {0x1EA0, 0x1EFF, Pairing::EvenCapital},
    {0xFF21, 0xFF3A, Pairing::Offset, 0x20},  // fullwidth Latin
};

struct Single {
  char32_t capital, small;
};

// Letters outside the blocks (a capital may have one small letter only).
constexpr Single kSingles[] = {
    {0x0178, 0x00FF},  // Y with diaeresis
    {0x0386, 0x03AC},  // Greek alpha with tonos
    {0x038C, 0x03CC},  // omicron with tonos
    {0x04C0, 0x04CF},  // palochka
};

char32_t map(char32_t c, bool to_upper) {
  for (const Single& s : kSingles) {
    if (to_upper ? c == s.small : c == s.capital) return to_upper ? s.capital : s.small;
  }
  if (to_upper && c == 0x03C2) return 0x03A3;  // final sigma
  if (to_upper && c == 0x0131) return 'I';     // dotless i
  if (!to_upper && c == 0x0130) return 'i';    // I with dot above
  for (const Block& b : kBlocks) {
    if (b.pairing == Pairing::Offset) {
      const char32_t from = to_upper ? b.first + b.offset : b.first;
      const char32_t to = to_upper ? b.last + b.offset : b.last;
      if (c >= from && c <= to) return to_upper ? c - b.offset : c + b.offset;
      continue;
    }
    if (c < b.first || c > b.last) continue;
    const bool capital = (c % 2 == 0) == (b.pairing == Pairing::EvenCapital);
    if (to_upper && !capital) return c - 1;
    if (!to_upper && capital) return c + 1;
    return c;
  }
  return c;
}

// Decodes a well-formed UTF-8 character at s[*i] (advancing *i); false,
// leaving *i, for a byte that starts none.
bool decode(std::string_view s, std::size_t* i, char32_t* out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(*i);
  const int extra = (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
  if (extra < 0 || s.size() - *i <= static_cast<std::size_t>(extra)) return false;
  char32_t cp = lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if ((byte(*i + static_cast<std::size_t>(k)) >> 6) != 2) return false;
    cp = (cp << 6) | (byte(*i + static_cast<std::size_t>(k)) & 0x3F);
  }
  *i += static_cast<std::size_t>(extra) + 1;
  *out = cp;
  return true;
}

void encode(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string change_case(std::string_view utf8, bool to_upper) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char c = utf8[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (to_upper && c >= 'a' && c <= 'z')
        out += static_cast<char>(c - 'a' + 'A');
      else if (!to_upper && c >= 'A' && c <= 'Z')
        out += static_cast<char>(c - 'A' + 'a');
      else
        out += c;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t start = i;
    if (!decode(utf8, &i, &cp)) {
      out += c;  // not UTF-8: kept as it is
      ++i;
      continue;
    }
    const char32_t mapped = map(cp, to_upper);
    if (mapped == cp) {
      out.append(utf8, start, i - start);
    } else {
      encode(mapped, &out);
    }
  }
  return out;
}

}  // namespace vnh::ocisqlite
