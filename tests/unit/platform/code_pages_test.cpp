/*
 * Checks the code-page helpers from both directions: Cp437ToUnicode for every byte, UnicodeToCp850
 * for a spread of code points, and AppendUtf8 for encoding. Spot tables pin single mappings, while
 * two iconv-based helpers give a second reading of CP437 and CP850 that whole ranges are compared
 * against. The width test switches LC_CTYPE to C.UTF-8 so wcwidth can judge the glyphs, and sets
 * it back to "C" at its end.
 */
#include "platform/code_pages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <cwchar>
#include <set>
#include <string>

namespace pellin::testing {
namespace {

// Byte 0x00 is expected as a blank like 0x20, and 0xFF as U+00A0, so even the control bytes come
// out as pictures.
TEST(CodePages, Cp437GlyphsSpotChecked) {
  const struct {
    uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0x00, U' '}, {0x01, U'☺'}, {0x02, U'☻'}, {0x07, U'•'}, {0x0A, U'◙'}, {0x0D, U'♪'},
      {0x10, U'►'}, {0x13, U'‼'}, {0x14, U'¶'}, {0x15, U'§'}, {0x1B, U'←'}, {0x1F, U'▼'},
      {0x20, U' '}, {'A', U'A'},  {'~', U'~'},  {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x84, U'ä'},
      {0x9B, U'¢'}, {0xB3, U'│'}, {0xC4, U'─'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'},
      {0xF8, U'°'}, {0xFE, U'■'}, {0xFF, 0xA0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(Cp437ToUnicode(c.byte)), static_cast<uint32_t>(c.glyph))
        << "byte " << int{c.byte};
  }
}

TEST(CodePages, EveryCp437ByteIsOneVisibleColumn) {
  // wcwidth reads the character classes of LC_CTYPE, so without a UTF-8 locale every glyph outside
  // ASCII would be judged wrongly; the ASSERT stops the test if the locale is missing.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::set<char32_t> seen;
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t glyph = Cp437ToUnicode(static_cast<uint8_t>(byte));
    // Never a control character, and one column wide, so the screen's
    // layout holds whatever bytes a cell contains.
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << "byte " << byte;
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyph)), 1) << "byte " << byte;
    if (byte != 0) seen.insert(glyph);  // 0x00 and 0x20 are both blank
  }
  // With byte 0 left out, the other 255 bytes must each give a different glyph, so no two bytes
  // can be confused on screen.
  EXPECT_EQ(seen.size(), 255u);
  // Puts the default locale back so later tests do not run under C.UTF-8.
  std::setlocale(LC_CTYPE, "C");
}

TEST(CodePages, Cp850FromUnicode) {
  const struct {
    char32_t cp;
    int byte;  // -1: none
  } cases[] = {
      {U'a', 'a'},  {U' ', ' '},  {U'~', '~'},  {U'ä', 0x84},  {U'Ä', 0x8E}, {U'ö', 0x94},
      {U'ü', 0x81}, {U'é', 0x82}, {U'ß', 0xE1}, {U'§', 0xF5},  {U'ø', 0x9B}, {U'©', 0xB8},
      {U'│', 0xB3}, {U'█', 0xDB}, {0xA0, 0xFF}, {U'€', -1},    {U'α', -1},   {U'☺', -1},
      {0x1B, -1},   {0x7F, -1},   {0x0D, -1},   {0x1F600, -1},
  };
  for (const auto& c : cases) {
    const std::optional<uint8_t> byte = UnicodeToCp850(c.cp);
    // Negative rows are code points CP850 has no byte for, including the controls ESC, DEL and CR,
    // which must come back empty.
    if (c.byte < 0) {
      EXPECT_FALSE(byte.has_value()) << "U+" << std::hex << static_cast<uint32_t>(c.cp);
    } else {
      ASSERT_TRUE(byte.has_value()) << "U+" << std::hex << static_cast<uint32_t>(c.cp);
      EXPECT_EQ(*byte, c.byte) << "U+" << std::hex << static_cast<uint32_t>(c.cp);
    }
  }
}

// The C library's converters are an independent reading of both code pages.
std::u32string IconvToUtf32(const std::string& bytes, const char* from) {
  iconv_t cd = iconv_open("UTF-32LE", from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from;
  std::string in = bytes;
  // A single-byte code page gives at most one code point per input byte, so this buffer cannot
  // fill up.
  std::u32string out(in.size() + 1, U'\0');
  char* in_p = in.data();
  size_t in_left = in.size();
  char* out_p = reinterpret_cast<char*>(out.data());
  size_t out_left = out.size() * sizeof(char32_t);
  const size_t rc = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  // A failed conversion gives an empty string, which the size check of the caller then reports.
  if (rc == static_cast<size_t>(-1)) return U"";
  // out_left counts unused bytes, so dividing by four gives the unused code points to trim; e.g. 3
  // bytes in makes a buffer of 4 units (16 bytes), 4 bytes stay unused, 1 unit is cut and 3
  // remain.
  out.resize(out.size() - out_left / sizeof(char32_t));
  return out;
}

std::optional<uint8_t> IconvToCp850(char32_t cp) {
  iconv_t cd = iconv_open("CP850", "UTF-32LE");
  char32_t in_cp = cp;
  char* in_p = reinterpret_cast<char*>(&in_cp);
  size_t in_left = sizeof in_cp;
  char out[8];
  char* out_p = out;
  size_t out_left = sizeof out;
  const size_t rc = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  // Exactly one byte written leaves out_left at 7; a failure, no output or a longer output all
  // count as no byte.
  if (rc == static_cast<size_t>(-1) || out_left != sizeof out - 1) return std::nullopt;
  return static_cast<uint8_t>(out[0]);
}

TEST(CodePages, Cp437UpperHalfAgreesWithTheCLibrary) {
  std::string bytes;
  // Bytes below 0x20 and DEL are left out, because the spot table gives them pictures rather than
  // the control codes.
  for (int byte = 0x20; byte < 0x100; ++byte) {
    if (byte != 0x7F) bytes.push_back(static_cast<char>(byte));
  }
  const std::u32string expected = IconvToUtf32(bytes, "CP437");
  // Stops here if the sizes differ, so expected[i] below stays in range.
  ASSERT_EQ(expected.size(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    EXPECT_EQ(static_cast<uint32_t>(Cp437ToUnicode(byte)), static_cast<uint32_t>(expected[i]))
        << "byte " << int{byte};
  }
}

TEST(CodePages, Cp850AgreesWithTheCLibrary) {
  int found = 0;
  // Every code point below U+3000, mapped or not, must agree with iconv, so an extra mapping fails
  // just as a missing one does.
  for (char32_t cp = 0x20; cp < 0x3000; ++cp) {
    if (cp >= 0x7F && cp < 0xA0) continue;  // controls: never typed characters
    const std::optional<uint8_t> expected = IconvToCp850(cp);
    EXPECT_EQ(UnicodeToCp850(cp), expected) << "U+" << std::hex << static_cast<uint32_t>(cp);
    // found counts code points iconv turns into one byte; the check below wants 0x100 - 0x20 - 1 =
    // 223 of them.
    if (expected) ++found;
  }
  // Every byte from 0x20 up but DEL has its character.
  EXPECT_EQ(found, 0x100 - 0x20 - 1);
}

// Rows run from one to four bytes; a surrogate and a value above U+10FFFF must both come out as
// the same three bytes.
TEST(CodePages, Utf8Encoding) {
  const struct {
    char32_t cp;
    std::string utf8;
  } cases[] = {
      {U'A', "A"},
      {U'ä', "\xc3\xa4"},
      {U'│', "\xe2\x94\x82"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0xD800, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    std::string out;
    // AppendUtf8 appends, so each case starts from an empty string.
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, c.utf8);
  }
}

}  // namespace
}  // namespace pellin::testing
