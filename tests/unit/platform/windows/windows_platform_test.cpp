// The Windows platform's own rules: what a console key record becomes,
// what of a title reaches the console, the line settings of a COM port, and
// which device a COM port is.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/operating_system.h"
#include "platform/windows/com_serial.h"
#include "platform/windows/windows_console.h"

namespace pellin::testing {
namespace {

// Builds a key-down or key-up record with a repeat count of one; every field not set here stays
// zero from the value-initialisation.
KEY_EVENT_RECORD Record(bool down, WORD vk, wchar_t ch, DWORD state) {
  KEY_EVENT_RECORD key{};
  key.bKeyDown = down ? TRUE : FALSE;
  key.wRepeatCount = 1;
  key.wVirtualKeyCode = vk;
  key.uChar.UnicodeChar = ch;
  key.dwControlKeyState = state;
  return key;
}

// One row of the table: the name is streamed on a mismatch so the failing row shows, the record is
// what the console delivers, and expected is the InputEvent it must become.
struct KeyCase {
  const char* name;
  KEY_EVENT_RECORD record;
  InputEvent expected;
};

TEST(WindowsConsole, KeyRecordsBecomeTheEventsOfTheKeyTable) {
  const std::vector<KeyCase> cases = {
      {"a letter", Record(true, 'A', L'a', 0), {InputEvent::Kind::Key, true, 'A', 'a', 0}},
      {"Shift+letter",
       Record(true, 'A', L'A', SHIFT_PRESSED),
       {InputEvent::Kind::Key, true, 'A', 'A', kModShift}},
      {"Esc", Record(true, VK_ESCAPE, 0x1B, 0), {InputEvent::Kind::Key, true, vk::kEscape, 27, 0}},
      {"Enter",
       Record(true, VK_RETURN, L'\r', 0),
       {InputEvent::Kind::Key, true, vk::kEnter, 13, 0}},
      {"Ctrl+C",
       Record(true, 'C', 3, LEFT_CTRL_PRESSED),
       {InputEvent::Kind::Key, true, 'C', 3, kModCtrl}},
      {"Alt+R",
       Record(true, 'R', L'r', LEFT_ALT_PRESSED),
       {InputEvent::Kind::Key, true, 'R', 'r', kModAlt}},
      {"F1", Record(true, VK_F1, 0, 0), {InputEvent::Kind::Key, true, vk::kF1, 0, 0}},
      {"Ctrl+Up",
       Record(true, VK_UP, 0, RIGHT_CTRL_PRESSED),
       {InputEvent::Kind::Key, true, vk::kUp, 0, kModCtrl}},
      {"a release", Record(false, 'A', L'a', 0), {InputEvent::Kind::Key, false, 'A', 'a', 0}},
      // Code page 850 has its own byte for an umlaut.
      {"an umlaut", Record(true, 0xBA, L'\u00FC', 0), {InputEvent::Kind::Key, true, 0xBA, 0x81, 0}},
      // AltGr+Q on a German keyboard is '@': the character, no Ctrl+Alt.
      {"AltGr",
       Record(true, 'Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED),
       {InputEvent::Kind::Key, true, 'Q', '@', 0}},
      {"a character code page 850 lacks",
       Record(true, 'E', L'\u20AC', 0),
       {InputEvent::Kind::Key, true, 'E', 0, 0}},
  };
  // Each row is checked with EXPECT, so one wrong row does not hide the others; the character
  // expected is a single byte, and it is 0 where the Unicode character has no byte in the code
  // page, as the euro row shows.
  for (const KeyCase& c : cases) {
    EXPECT_EQ(WindowsConsole::KeyEventFrom(c.record), c.expected) << c.name;
  }
}

// A plain title passes unchanged. In the second, the escape, bell and DEL bytes are dropped and
// the printable text between them stays, so "A\x1b]0;x\aB\x7f" gives "A]0;xB". The third shows
// bytes above 0x7F read through code page 437 into wide characters.
TEST(WindowsConsole, ATitleLosesItsControlBytesAndShowsTheRestThroughCodePage437) {
  EXPECT_EQ(WindowsConsole::SanitizedTitle(" PLN (#1234, C5)"), L" PLN (#1234, C5)");
  EXPECT_EQ(WindowsConsole::SanitizedTitle("A\x1b]0;x\aB\x7f"), L"A]0;xB");
  EXPECT_EQ(WindowsConsole::SanitizedTitle("\xB3\x81"), L"\u2502\u00FC");
}

TEST(ComSerial, TheLineIs9600EvenParityOneStopBitWithoutFlowControl) {
  // The start DCB has flow control on and DTR disabled, so the checks show that LineDcb overrides
  // these fields rather than keeping whatever it is given.
  DCB start{};
  start.fOutxCtsFlow = TRUE;
  start.fOutX = TRUE;
  start.fInX = TRUE;
  start.fDtrControl = DTR_CONTROL_DISABLE;
  // Default LineSettings give 9600 baud, 8 data bits, even parity with parity checking on, and one
  // stop bit; DTR and RTS are enabled.
  const DCB dcb = LineDcb(start, LineSettings{});
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  EXPECT_TRUE(dcb.fParity);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_TRUE(dcb.fBinary);
  EXPECT_FALSE(dcb.fOutxCtsFlow);
  EXPECT_FALSE(dcb.fOutX);
  EXPECT_FALSE(dcb.fInX);
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  // The aggregate order is baud, parity letter, data bits, stop bits: 'o' becomes ODDPARITY and 2
  // becomes TWOSTOPBITS.
  const DCB odd = LineDcb(start, LineSettings{19200, 'o', 7, 2});
  EXPECT_EQ(odd.BaudRate, 19200u);
  EXPECT_EQ(odd.ByteSize, 7);
  EXPECT_EQ(odd.Parity, ODDPARITY);
  EXPECT_EQ(odd.StopBits, TWOSTOPBITS);
}

TEST(ComSerial, AComPortIsItsWindowsNameUnlessTheEnvironmentNamesAnother) {
  // The variable is emptied first so that a value from the machine's environment cannot change the
  // default; an empty value counts as unset and gives the \\.\COMn device path.
  _putenv_s("PELLIN_COM12", "");
  EXPECT_EQ(ComPathFor(12), "\\\\.\\COM12");
  // SerialDeviceName must agree with ComPathFor for a port with no override.
  EXPECT_EQ(SerialDeviceName(3), ComPathFor(3));
  // A non-empty PELLIN_COM12 replaces the whole path for port 12.
  _putenv_s("PELLIN_COM12", "\\\\.\\COM4");
  EXPECT_EQ(ComPathFor(12), "\\\\.\\COM4");
  // Emptied again so later tests see the default path.
  _putenv_s("PELLIN_COM12", "");
}

TEST(ComSerial, APortThatIsNotThereIsRefusedWithTheSystemsReasonAndAdvice) {
  // Open on a port that is not present must return a nonzero error without flagging the port as
  // vanished; the unopened port then reads nothing and writes zero bytes.
  ComSerial port("\\\\.\\COM127");
  const int error = port.Open(LineSettings{});
  EXPECT_NE(error, 0);
  EXPECT_FALSE(port.Vanished());
  uint8_t byte = 0;
  EXPECT_EQ(port.ReadByte(byte), 0);  // a closed port is silent
  EXPECT_EQ(port.Write("CR\r"), 0u);
  // PortOpenAdvice picks its text by the system error: a missing device points to Device Manager,
  // and a denied access says another program holds the port.
  EXPECT_NE(PortOpenAdvice(127, ERROR_FILE_NOT_FOUND).find("Device Manager"), std::string::npos);
  EXPECT_NE(PortOpenAdvice(127, ERROR_ACCESS_DENIED).find("Another program is using COM127"),
            std::string::npos);
}

}  // namespace
}  // namespace pellin::testing
