/*
 * Drives KeyDecoder the way a console would: raw terminal bytes go in through Feed, passing time
 * is reported through Elapse, and decoded key events come out of TakeEvents. A lone ESC is held
 * back until the configured delay runs out, so tests either let the whole delay pass or stop short
 * of it to check that sequences split over reads still join up. Table tests compare whole event
 * lists as text, so a mismatch prints both sides. The last tests cover the ESC delay taken from
 * the environment and a random run that must never leave the decoder pending.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace pellin::testing {
namespace {

using Kind = InputEvent::Kind;

// Builds a pressed key from its virtual key, its character byte and its modifier bits, which
// default to none.
InputEvent K(uint16_t virtual_key, uint8_t ch, uint8_t mods = 0) {
  return {Kind::Key, true, virtual_key, ch, mods};
}
// Stands for any event that is not a key, such as a report or an unknown sequence.
const InputEvent kOther{Kind::Other, true, 0, 0, 0};
// Single letters keep the table rows short; they combine with |, e.g. C | S for Ctrl+Shift.
constexpr uint8_t S = kModShift, C = kModCtrl, A = kModAlt;

// Feeds the bytes in one go, then lets the Esc delay pass.
std::vector<InputEvent> Decode(const std::string& bytes) {
  // Elapse(50) reaches the delay exactly, which LoneEscWaitsForTheDelay shows is enough to release
  // a held ESC.
  KeyDecoder decoder(50);
  decoder.Feed(bytes);
  decoder.Elapse(50);
  return decoder.TakeEvents();
}

// Other events print without their fields, and the down flag is never printed, so the tables
// compare neither; the random test checks down.
std::string Show(const std::vector<InputEvent>& events) {
  std::string text;
  char item[64];
  for (const InputEvent& e : events) {
    if (e.kind == Kind::Other) {
      text += "[other]";
      continue;
    }
    std::snprintf(item, sizeof item, "[vk %02X ch %d mods %d]", e.vk, e.ch, e.mods);
    text += item;
  }
  return text;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<InputEvent> expected;
};

void CheckTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Show(Decode(c.bytes)), Show(c.expected)) << c.name;
  }
}

// CSI and SS3 forms give the same keys, Home and End each have two numeric codes, and CSI Z is
// Shift+Tab with character 9.
TEST(KeyDecoder, CursorAndEditingKeys) {
  CheckTable({
      {"CSI A", "\x1b[A", {K(vk::kUp, 0)}},
      {"CSI B", "\x1b[B", {K(vk::kDown, 0)}},
      {"CSI C", "\x1b[C", {K(vk::kRight, 0)}},
      {"CSI D", "\x1b[D", {K(vk::kLeft, 0)}},
      {"CSI H", "\x1b[H", {K(vk::kHome, 0)}},
      {"CSI F", "\x1b[F", {K(vk::kEnd, 0)}},
      {"SS3 A", "\x1bOA", {K(vk::kUp, 0)}},
      {"SS3 B", "\x1bOB", {K(vk::kDown, 0)}},
      {"SS3 C", "\x1bOC", {K(vk::kRight, 0)}},
      {"SS3 D", "\x1bOD", {K(vk::kLeft, 0)}},
      {"SS3 H", "\x1bOH", {K(vk::kHome, 0)}},
      {"SS3 F", "\x1bOF", {K(vk::kEnd, 0)}},
      {"CSI 1~ Home", "\x1b[1~", {K(vk::kHome, 0)}},
      {"CSI 7~ Home", "\x1b[7~", {K(vk::kHome, 0)}},
      {"CSI 4~ End", "\x1b[4~", {K(vk::kEnd, 0)}},
      {"CSI 8~ End", "\x1b[8~", {K(vk::kEnd, 0)}},
      {"CSI 2~ Insert", "\x1b[2~", {K(vk::kInsert, 0)}},
      {"CSI 3~ Delete", "\x1b[3~", {K(vk::kDelete, 0)}},
      {"CSI 5~ PgUp", "\x1b[5~", {K(vk::kPageUp, 0)}},
      {"CSI 6~ PgDn", "\x1b[6~", {K(vk::kPageDown, 0)}},
      {"CSI Z", "\x1b[Z", {K(vk::kTab, 9, S)}},
  });
}

// The CSI numbers skip 16 and 22 yet still give consecutive keys: 15 to 21 are F5 to F10, and 23
// and 24 are F11 and F12.
TEST(KeyDecoder, FunctionKeys) {
  CheckTable({
      {"SS3 P", "\x1bOP", {K(vk::kF1, 0)}},
      {"SS3 Q", "\x1bOQ", {K(vk::kF1 + 1, 0)}},
      {"SS3 R", "\x1bOR", {K(vk::kF1 + 2, 0)}},
      {"SS3 S", "\x1bOS", {K(vk::kF1 + 3, 0)}},
      {"CSI 11~", "\x1b[11~", {K(vk::kF1, 0)}},
      {"CSI 12~", "\x1b[12~", {K(vk::kF1 + 1, 0)}},
      {"CSI 13~", "\x1b[13~", {K(vk::kF1 + 2, 0)}},
      {"CSI 14~", "\x1b[14~", {K(vk::kF1 + 3, 0)}},
      {"Linux F1", "\x1b[[A", {K(vk::kF1, 0)}},
      {"Linux F2", "\x1b[[B", {K(vk::kF1 + 1, 0)}},
      {"Linux F3", "\x1b[[C", {K(vk::kF1 + 2, 0)}},
      {"Linux F4", "\x1b[[D", {K(vk::kF1 + 3, 0)}},
      {"Linux F5", "\x1b[[E", {K(vk::kF1 + 4, 0)}},
      {"CSI 15~ F5", "\x1b[15~", {K(vk::kF1 + 4, 0)}},
      {"CSI 17~ F6", "\x1b[17~", {K(vk::kF1 + 5, 0)}},
      {"CSI 18~ F7", "\x1b[18~", {K(vk::kF1 + 6, 0)}},
      {"CSI 19~ F8", "\x1b[19~", {K(vk::kF1 + 7, 0)}},
      {"CSI 20~ F9", "\x1b[20~", {K(vk::kF1 + 8, 0)}},
      {"CSI 21~ F10", "\x1b[21~", {K(vk::kF1 + 9, 0)}},
      {"CSI 23~ F11", "\x1b[23~", {K(vk::kF11, 0)}},
      {"CSI 24~ F12", "\x1b[24~", {K(vk::kF12, 0)}},
  });
}

// The parameter minus one holds the bits Shift 1, Alt 2, Ctrl 4 and Meta 8, with Meta taken as
// Alt; e.g. 6 gives 5, Ctrl+Shift, and 69 gives 68, whose 64 is ignored, leaving Ctrl. In the rxvt
// forms a lowercase final or $ means Shift, and SS3 lowercase or ^ means Ctrl.
TEST(KeyDecoder, ModifierParameters) {
  CheckTable({
      {"Shift+Up", "\x1b[1;2A", {K(vk::kUp, 0, S)}},
      {"Alt+Up", "\x1b[1;3A", {K(vk::kUp, 0, A)}},
      {"Shift+Alt+Up", "\x1b[1;4A", {K(vk::kUp, 0, S | A)}},
      {"Ctrl+Up", "\x1b[1;5A", {K(vk::kUp, 0, C)}},
      {"Ctrl+Shift+Left", "\x1b[1;6D", {K(vk::kLeft, 0, C | S)}},
      {"Ctrl+Alt+Right", "\x1b[1;7C", {K(vk::kRight, 0, C | A)}},
      {"Meta counts as Alt", "\x1b[1;9B", {K(vk::kDown, 0, A)}},
      {"Ctrl+Delete", "\x1b[3;5~", {K(vk::kDelete, 0, C)}},
      {"Shift+F5", "\x1b[15;2~", {K(vk::kF1 + 4, 0, S)}},
      {"Ctrl+F1 as CSI 1;5P", "\x1b[1;5P", {K(vk::kF1, 0, C)}},
      {"SS3 5A", "\x1bO5A", {K(vk::kUp, 0, C)}},
      {"SS3 2P", "\x1bO2P", {K(vk::kF1, 0, S)}},
      {"SS3 1;5D", "\x1bO1;5D", {K(vk::kLeft, 0, C)}},
      {"Ctrl+Shift+Tab", "\x1b[1;6Z", {K(vk::kTab, 9, S | C)}},
      {"kitty lock bits ignored", "\x1b[1;69A", {K(vk::kUp, 0, C)}},
      {"rxvt Shift+Up", "\x1b[a", {K(vk::kUp, 0, S)}},
      {"rxvt Ctrl+Left", "\x1bOd", {K(vk::kLeft, 0, C)}},
      {"rxvt Ctrl+Delete", "\x1b[3^", {K(vk::kDelete, 0, C)}},
      {"rxvt Shift+Home", "\x1b[7$", {K(vk::kHome, 0, S)}},
  });
}

// The first number is the key's code, or the third in the CSI 27;mod;code~ form. Letters map to
// uppercase keys, Ctrl+A carries character 1, code 127 is Backspace with character 8, and a code
// point outside ASCII such as 228 comes out as kPacket with its CP850 byte. A sub-parameter after
// a colon is ignored, and CSI u with no code gives Other.
TEST(KeyDecoder, CsiUAndModifyOtherKeys) {
  CheckTable({
      {"CSI 13;5u Ctrl+Enter", "\x1b[13;5u", {K(vk::kEnter, 13, C)}},
      {"CSI 27;5;13~ Ctrl+Enter", "\x1b[27;5;13~", {K(vk::kEnter, 13, C)}},
      {"CSI 9;5u Ctrl+Tab", "\x1b[9;5u", {K(vk::kTab, 9, C)}},
      {"CSI 27u Esc", "\x1b[27u", {K(vk::kEscape, 27, 0)}},
      {"CSI 127;3u Alt+Backspace", "\x1b[127;3u", {K(vk::kBackspace, 8, A)}},
      {"CSI 97;5u Ctrl+A", "\x1b[97;5u", {K('A', 1, C)}},
      {"CSI 97;2u Shift+A", "\x1b[97;2u", {K('A', 'A', S)}},
      {"CSI 97:65;2u alternate key ignored", "\x1b[97:65;2u", {K('A', 'A', S)}},
      {"CSI 27;5;46~ Ctrl+.", "\x1b[27;5;46~", {K(0xBE, '.', C)}},
      {"CSI 49;3u Alt+1", "\x1b[49;3u", {K('1', '1', A)}},
      {"CSI 228u typed ae", "\x1b[228u", {K(vk::kPacket, 0x84)}},
      {"CSI u without code", "\x1b[u", {kOther}},
  });
}

TEST(KeyDecoder, ControlBytes) {
  // LF is Ctrl+Enter with character 10 and NUL is Ctrl+Space; bytes 0x1C to 0x1F get fixed keys
  // with Ctrl and keep the raw byte as their character.
  std::vector<Case> cases = {
      {"DEL", "\x7f", {K(vk::kBackspace, 8)}}, {"BS", "\x08", {K(vk::kBackspace, 8)}},
      {"Tab", "\t", {K(vk::kTab, 9)}},         {"CR", "\r", {K(vk::kEnter, 13)}},
      {"LF", "\n", {K(vk::kEnter, 10, C)}},    {"NUL", std::string(1, '\0'), {K(vk::kSpace, 0, C)}},
      {"FS", "\x1c", {K(0xDC, 0x1C, C)}},      {"GS", "\x1d", {K(0xDD, 0x1D, C)}},
      {"RS", "\x1e", {K('6', 0x1E, C)}},       {"US", "\x1f", {K(0xBD, 0x1F, C)}},
  };
  // Every other control byte is Ctrl with its letter.
  for (int byte = 1; byte <= 0x1A; ++byte) {
    // These four bytes have their own keys, listed in the table above.
    if (byte == 8 || byte == 9 || byte == 10 || byte == 13) continue;
    // Byte n becomes Ctrl with the letter 'A' + n - 1, e.g. 0x12 gives Ctrl+R, and the raw byte
    // stays the character.
    cases.push_back({"Ctrl+letter",
                     std::string(1, static_cast<char>(byte)),
                     {K(static_cast<uint16_t>('A' + byte - 1), static_cast<uint8_t>(byte), C)}});
  }
  CheckTable(cases);
}

// Letters give uppercase keys, with Shift for a capital; punctuation without its own key comes as
// kPacket with the byte. UTF-8 is decoded and mapped to CP850, and a character with no CP850 byte
// yields no event. Malformed UTF-8 is dropped without swallowing the ASCII byte after it.
TEST(KeyDecoder, PrintableAndUtf8) {
  CheckTable({
      {"a", "a", {K('A', 'a')}},
      {"z", "z", {K('Z', 'z')}},
      {"Q", "Q", {K('Q', 'Q', S)}},
      {"0", "0", {K('0', '0')}},
      {"9", "9", {K('9', '9')}},
      {"space", " ", {K(vk::kSpace, ' ')}},
      {"!", "!", {K(vk::kPacket, '!')}},
      {".", ".", {K(vk::kPacket, '.')}},
      {"~", "~", {K(vk::kPacket, '~')}},
      {"ae", "\xc3\xa4", {K(vk::kPacket, 0x84)}},
      {"Oe", "\xc3\x96", {K(vk::kPacket, 0x99)}},
      {"section sign", "\xc2\xa7", {K(vk::kPacket, 0xF5)}},
      {"euro has no byte", "\xe2\x82\xac", {}},
      {"emoji has no byte", "\xf0\x9f\x98\x80", {}},
      {"text", "ab1", {K('A', 'a'), K('B', 'b'), K('1', '1')}},
      {"stray continuation dropped", "\x80x", {K('X', 'x')}},
      {"overlong dropped", "\xc0\xafx", {K('X', 'x')}},
      {"cut character dropped", "\xc3x", {K('X', 'x')}},
      {"surrogate dropped", "\xed\xa0\x80x", {K('X', 'x')}},
  });
}

// ESC followed by a key within the delay is that key with Alt; a character with no key ('!' or ä)
// comes without Alt. ESC before a whole sequence adds Alt to it, while ESC ESC x is a plain Escape
// followed by Alt+x.
TEST(KeyDecoder, AltAsEscPrefix) {
  CheckTable({
      {"ESC r", "\x1br", {K('R', 'r', A)}},
      {"ESC R", "\x1bR", {K('R', 'R', A | S)}},
      {"ESC 5",
       "\x1b"
       "5",
       {K('5', '5', A)}},
      {"ESC space", "\x1b ", {K(vk::kSpace, ' ', A)}},
      {"ESC DEL", "\x1b\x7f", {K(vk::kBackspace, 8, A)}},
      {"ESC CR", "\x1b\r", {K(vk::kEnter, 13, A)}},
      {"ESC Ctrl+R", "\x1b\x12", {K('R', 0x12, A | C)}},
      {"ESC ,", "\x1b,", {K(0xBC, ',', A)}},
      {"ESC .", "\x1b.", {K(0xBE, '.', A)}},
      {"ESC -", "\x1b-", {K(0xBD, '-', A)}},
      {"ESC =", "\x1b=", {K(0xBB, '=', A)}},
      {"ESC <", "\x1b<", {K(0xE2, '<', A)}},
      {"ESC $", "\x1b$", {K(0xDF, '$', A)}},
      {"ESC '", "\x1b'", {K(0xDB, '\'', A)}},
      {"ESC ! has no key: the character", "\x1b!", {K(vk::kPacket, '!')}},
      {"ESC ae: the character", "\x1b\xc3\xa4", {K(vk::kPacket, 0x84)}},
      {"ESC before CSI", "\x1b\x1b[A", {K(vk::kUp, 0, A)}},
      {"ESC before SS3", "\x1b\x1bOP", {K(vk::kF1, 0, A)}},
      {"ESC before Ctrl+Up", "\x1b\x1b[1;5A", {K(vk::kUp, 0, A | C)}},
      {"ESC ESC x", "\x1b\x1bx", {K(vk::kEscape, 27), K('X', 'x', A)}},
      {"ESC ESC ESC [A", "\x1b\x1b\x1b[A", {K(vk::kEscape, 27), K(vk::kUp, 0, A)}},
  });
}

// Reports and unknown or cut sequences collapse into a single Other event and never show up as
// characters. A control byte or ESC inside a CSI ends it as Other and is then decoded on its own;
// an X10 mouse report takes exactly three bytes after ESC [ M, so the following 'a' is still a
// key.
TEST(KeyDecoder, ReportsAndBrokenSequencesNeverLeakCharacters) {
  CheckTable({
      {"focus in", "\x1b[I", {kOther}},
      {"focus out", "\x1b[O", {kOther}},
      {"SGR mouse", "\x1b[<0;12;5M", {kOther}},
      {"SGR mouse release", "\x1b[<0;12;5m", {kOther}},
      {"X10 mouse", "\x1b[M !!", {kOther}},
      {"X10 mouse then key", "\x1b[M !!a", {kOther, K('A', 'a')}},
      {"cursor report", "\x1b[?1;2c", {kOther}},
      {"unknown tilde key", "\x1b[99~", {kOther}},
      {"paste start", "\x1b[200~", {kOther}},
      {"intermediate byte", "\x1b[1 q", {kOther}},
      {"mode report with $", "\x1b[1;2$y", {kOther}},
      {"unknown final", "\x1b[5z", {kOther}},
      {"unknown SS3", "\x1bOz", {kOther}},
      {"Linux console odd", "\x1b[[Z", {kOther}},
      {"control inside CSI", "\x1b[1\rx", {kOther, K(vk::kEnter, 13), K('X', 'x')}},
      {"ESC inside CSI", "\x1b[1;\x1b[B", {kOther, K(vk::kDown, 0)}},
      {"cut CSI at timeout", "\x1b[1;5", {kOther}},
      {"cut CSI introducer at timeout", "\x1b[", {kOther}},
      {"cut SS3 modifier at timeout", "\x1bO5", {kOther}},
      {"cut mouse report at timeout", "\x1b[M!", {kOther}},
      {"cut Alt sequence at timeout", "\x1b\x1b[1", {kOther}},
      {"ESC O alone is Alt+Shift+O", "\x1bO", {K('O', 'O', S | A)}},
      {"overlong CSI", "\x1b[" + std::string(300, '1') + "Ax", {kOther, K('X', 'x')}},
  });
}

TEST(KeyDecoder, SequencesSplitAcrossReads) {
  // Four sequences of different kinds, with the input cut at every point from after the first byte
  // to before the last.
  const std::string bytes = "\x1b[1;5A\x1bOP\xc3\xa4\x1b[27;5;13~";
  const std::vector<InputEvent> expected = {K(vk::kUp, 0, C), K(vk::kF1, 0), K(vk::kPacket, 0x84),
                                            K(vk::kEnter, 13, C)};
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    KeyDecoder decoder(50);
    decoder.Feed(bytes.substr(0, cut));
    // 49 ms stays under the delay, so a cut right after an ESC does not release it as a lone
    // Escape before the rest arrives.
    decoder.Elapse(49);
    decoder.Feed(bytes.substr(cut));
    decoder.Elapse(50);
    EXPECT_EQ(Show(decoder.TakeEvents()), Show(expected)) << "cut at " << cut;
  }
}

// Each row gives the delay, the ms passed after the ESC, and whether Escape is out. Steps add up:
// 20 + 29 = 49 stays held at 50, while 20 + 30 = 50 releases it. A negative step counts as zero,
// so -5 then 49 is 49, and a zero delay releases at once.
TEST(KeyDecoder, LoneEscWaitsForTheDelay) {
  struct Timing {
    int delay;
    std::vector<int> steps;  // ms told after the ESC
    bool delivered;
  };
  const Timing timings[] = {
      {50, {49}, false},    {50, {50}, true},    {50, {20, 29}, false},
      {50, {20, 30}, true}, {10, {9}, false},    {10, {10}, true},
      {0, {0}, true},       {200, {199}, false}, {50, {-5, 49}, false},
  };
  for (const Timing& t : timings) {
    KeyDecoder decoder(t.delay);
    decoder.Feed("\x1b");
    // Right after the ESC the whole delay remains; once it is released the result is -1, otherwise
    // it is what remains, e.g. 50 - 49 = 1.
    EXPECT_EQ(decoder.MsUntilTimeout(), t.delay);
    int64_t told = 0;
    for (int step : t.steps) {
      decoder.Elapse(step);
      told += std::max(step, 0);  // time never runs backwards
    }
    const std::vector<InputEvent> events = decoder.TakeEvents();
    if (t.delivered) {
      EXPECT_EQ(Show(events), Show({K(vk::kEscape, 27)})) << t.delay << " after " << told;
      EXPECT_EQ(decoder.MsUntilTimeout(), -1);
    } else {
      EXPECT_TRUE(events.empty()) << t.delay << " after " << told;
      EXPECT_EQ(decoder.MsUntilTimeout(), t.delay - told);
    }
  }
}

// Each fed byte resets the remaining time to 50, so 40 + 40 = 80 ms never releases the ESCs, and
// "A" completes Alt+Up.
TEST(KeyDecoder, EachNewByteRestartsTheDelay) {
  KeyDecoder decoder(50);
  decoder.Feed("\x1b\x1b");
  decoder.Elapse(40);
  decoder.Feed("[");
  EXPECT_EQ(decoder.MsUntilTimeout(), 50);
  decoder.Elapse(40);
  decoder.Feed("A");
  EXPECT_EQ(Show(decoder.TakeEvents()), Show({K(vk::kUp, 0, A)}));
  EXPECT_EQ(decoder.MsUntilTimeout(), -1);
}

// Two ESCs left alone for the delay are two Escape keys, not Alt+Escape.
TEST(KeyDecoder, TwoEscapesAtTheTimeoutAreTwoEscKeys) {
  const std::vector<InputEvent> two_esc = {K(vk::kEscape, 27), K(vk::kEscape, 27)};
  EXPECT_EQ(Show(Decode("\x1b\x1b")), Show(two_esc));
  // Then a fresh key after them is a plain key.
  KeyDecoder decoder(50);
  decoder.Feed("\x1b\x1b");
  decoder.Elapse(50);
  decoder.Feed("x");
  EXPECT_EQ(Show(decoder.TakeEvents()),
            Show({K(vk::kEscape, 27), K(vk::kEscape, 27), K('X', 'x')}));
}

TEST(KeyDecoder, EscDelayFromTheEnvironment) {
  // The value is copied before setenv, which may change the string getenv pointed to, so it can be
  // put back for later tests.
  const char* saved = std::getenv("ESCDELAY");
  const std::string keep = saved ? saved : "";
  const struct {
    const char* value;
    int expected;
  } cases[] = {{nullptr, 50}, {"25", 25}, {"0", 0},    {"1000", 1000},
               {"abc", 50},   {"-5", 50}, {"12x", 50}, {"", 50}};
  // Only a whole non-negative number is taken, as ms; unset, empty, text, negative values or a
  // number with trailing text all give 50.
  for (const auto& c : cases) {
    if (c.value) {
      setenv("ESCDELAY", c.value, 1);
    } else {
      unsetenv("ESCDELAY");
    }
    EXPECT_EQ(KeyDecoder::EscDelayFromEnvironment(), c.expected) << (c.value ? c.value : "unset");
  }
  if (saved) {
    setenv("ESCDELAY", keep.c_str(), 1);
  } else {
    unsetenv("ESCDELAY");
  }
}

TEST(KeyDecoder, RandomBytesNeitherCrashNorHangNorLeaveItPending) {
  // A fixed seed lets a failing round be replayed.
  std::mt19937 random(20240611);
  // Bytes weighted towards those that start and continue sequences.
  const std::string interesting = "\x1b[O;0123456789~ABCDPZu<M\xc3\xa4\x80\xff\r\n";
  for (int round = 0; round < 2000; ++round) {
    KeyDecoder decoder(50);
    // Up to 63 chunks of 1 to 8 bytes, each followed by 0 to 59 ms, so some gaps pass the delay
    // and some do not.
    const int length = static_cast<int>(random() % 64);
    size_t produced = 0;
    for (int i = 0; i < length; ++i) {
      std::string chunk;
      const int chunk_length = 1 + static_cast<int>(random() % 8);
      for (int j = 0; j < chunk_length; ++j) {
        // Half the bytes come from the set above and half from anywhere in 0 to 255.
        chunk.push_back(random() % 2 ? interesting[random() % interesting.size()]
                                     : static_cast<char>(random() % 256));
      }
      decoder.Feed(chunk);
      decoder.Elapse(static_cast<int64_t>(random() % 60));
      for (const InputEvent& e : decoder.TakeEvents()) {
        ++produced;
        EXPECT_TRUE(e.down);
        if (e.kind == Kind::Key) {
          // Every key event must carry a non-zero virtual key.
          EXPECT_NE(e.vk, 0);
          // A character is never a raw control byte except on the keys
          // that stand for one.
          if (e.vk == vk::kPacket) {
            EXPECT_GE(e.ch, 0x20);
          }
        }
      }
    }
    // After a final full delay nothing may stay held: Pending is false and no timeout is due.
    decoder.Elapse(50);
    decoder.TakeEvents();
    EXPECT_FALSE(decoder.Pending()) << "round " << round;
    EXPECT_EQ(decoder.MsUntilTimeout(), -1);
    // length * 8 is the most bytes a round could feed, which bounds the events it may produce.
    EXPECT_LE(produced, static_cast<size_t>(length) * 8);
  }
}

}  // namespace
}  // namespace pellin::testing
