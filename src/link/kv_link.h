// The PLC's text command link: one command line out, ended by CR; one reply
// line back, ended by CR LF. Every access to the device is one such
// transaction. A missing reply is an empty text, which is all a value that
// is only shown needs; a value that decides what the store does next is
// read with CheckedReadDM or CheckedReadRelay, which ask again and say
// plainly when the value could not be had.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/link_state.h"

namespace KV_LibN {

using pellin::LinkState;

inline constexpr std::string_view kStaleInputReply = "String in buffer ";
// What the screens show where a value would be while the port is not open
// (or has gone away): never an empty or zero value that looks read.
inline constexpr std::string_view kPortNotOpenText = "port not open";

// Resets the keyboard and opens the port at 9600 baud, 8E1.
int OpenLink(LinkState& p, uint16_t port);
// "CR" until "CC" comes back, at most three times 100 ms apart.
std::string CommRequest(LinkState& p, uint16_t port);
std::string CommQuit(LinkState& p, uint16_t port);
// What a command's reply must look like to be its reply: a relay "0" or
// "1", a data word five digits, a write "OK", a timer "c,vvvvv,ppppp".
enum class ReplyShape { kAny, kRelay, kWord, kOk, kTimer };

// How long the line must stay quiet before a command goes out after one that
// got no proper reply: the longest reply (a timer's, 15 characters with its
// CR LF, 17.2 ms at 9600 8E1) and the longest command we send (16
// characters, 18.3 ms) with the PLC's scan between them (5 ms here, about
// 10 ms on a busy program) come to some 45 ms; 60 ms leaves a margin. It
// costs nothing on a clean line: only a doubtful line waits for it.
inline constexpr int64_t kLineGuardMs = 60;
// How soon after a reply the next command's look for stale input may take
// whole lines only (see KV_LibN::Transact): a screen that reads the PLC over
// and over sends its next command well within it.
inline constexpr int64_t kWholeLineGapMs = 10;
// How long a command waits for its reply from the moment it is written: a
// millisecond and 51 polls of one, as the link always waited. A PLC that
// answers slower (a busy program scans slowly) widens it: the window is
// half as long again as the slowest reply seen lately on the line, up to
// kLongestReplyWindowMs. A PLC slower than that is not one we can talk to.
inline constexpr int64_t kReplyWindowMs = 52;
inline constexpr int64_t kLongestReplyWindowMs = 1000;
// The window the next command on the port gets.
int64_t ReplyWindowMs(const LinkState& p, uint16_t port);
// How many times a line in doubt tries to prove itself in step, and a
// checked read asks for its value, before giving up.
inline constexpr int kProofAttempts = 3;
inline constexpr int kCheckedReadAttempts = 3;
// A line that will not fall quiet for that long gets no command.
inline constexpr int64_t kSettleLimitMs = 2000;
// Waits until no byte has come for kLineGuardMs, throwing away (and
// tracing) what comes; bytes already taken off the line for the command go
// first. False when Esc came first or the line would not fall quiet within
// kSettleLimitMs. The one wait for a quiet line, for the link and the shell.
bool SettleLine(LinkState& p, uint16_t port, std::string_view command = {}, std::string taken = {});

// After any doubt (a missing reply, a wrong shape, bytes nobody asked for),
// the line proves it is in step before a command goes out: once it is
// quiet, "CR" is sent and only its "CC", with nothing after it, counts;
// whatever else arrives is a late reply of an earlier command and is thrown
// away. False when no proof came in kProofAttempts (or Esc came): the line
// stays in doubt and the command is not sent.
bool ProveInStep(LinkState& p, uint16_t port);

// One command, one reply (empty on time-out, Esc or refusal). Whatever
// arrives is handed back, for the screens that show the line as it is.
std::string Transact(LinkState& p, uint16_t port, std::string_view command);
// The same, for a reply that must have the given shape: any other, a missing
// one, or one that may belong to an earlier command is handed back empty,
// and the line is settled before the next command goes out.
std::string Transact(LinkState& p, uint16_t port, std::string_view command, ReplyShape shape);
// The command as it goes on the wire: a negative number after the first "-"
// becomes its 16-bit two's complement ("WR DM7 -1" -> "WR DM7 65535").
std::string RewriteNegative(std::string_view command);
// The last command's reply as the PLC sent it, for the screens that show
// the line as it is (see LineRecord::lastReplyText).
inline const std::string& LastReplyText(const LinkState& p) { return p.line.lastReplyText; }
// The PLC's own answer to the command just made, as a screen shows it
// (control bytes as "*", cut to the column): an error reply or a reply of
// another shape too, where the typed reply handed back is empty. The typed
// reply is the argument so that the command has been made when the text is
// taken.
std::string Shown(const LinkState& p, const std::string& typedReply,
                  size_t columns = std::string_view::npos);

// The commands of one plate access (the slot, then the procedure) go out
// together: while a unit lives, a latched Esc stops none of them, and the
// caller looks at the latch before the unit or after it, never between, so
// that the store is always where the tool thinks it is.
class CommandUnit {
 public:
  explicit CommandUnit(LinkState& p) : p_(p), outer_(p.line.inUnit) { p.line.inUnit = true; }
  ~CommandUnit() { p_.line.inUnit = outer_; }
  CommandUnit(const CommandUnit&) = delete;
  CommandUnit& operator=(const CommandUnit&) = delete;

 private:
  LinkState& p_;
  bool outer_;
};

std::string SetRelay(LinkState& p, uint16_t port, int32_t relay);
std::string ResetRelay(LinkState& p, uint16_t port, int32_t relay);
std::string ReadRelay(LinkState& p, uint16_t port, int32_t relay);
// The timer's contact: the reply's first character ("1" when run out).
std::string ReadTimer(LinkState& p, uint16_t port, int32_t timer);
std::string WriteDM(LinkState& p, uint16_t port, uint16_t dm, uint16_t value);
std::string ReadDM(LinkState& p, uint16_t port, uint16_t dm);
// The reply's leading decimal digits; 0 when there are none.
int32_t ReadDMValue(LinkState& p, uint16_t port, uint16_t dm);
// The word, or nothing when no reply of its shape came.
std::optional<uint16_t> ReadDMWord(LinkState& p, uint16_t port, uint16_t dm);
// Reads that decide: the value only when a reply of its shape came, asked
// up to kCheckedReadAttempts times (the line proving itself in step between
// tries); nothing when it did not come or Esc came, counted in
// p.line.unreadable. The caller then acts on nothing and says which
// register it could not read (UnreadableText).
std::optional<uint16_t> CheckedReadDM(LinkState& p, uint16_t port, uint16_t dm);
std::optional<bool> CheckedReadRelay(LinkState& p, uint16_t port, int32_t relay);
// "Could not read DM20 (lift base)": what the operator is told.
std::string UnreadableText(std::string_view reg, std::string_view meaning);
// The leading decimal digits of a text (blanks before them skipped).
int32_t LeadingNumber(std::string_view text);
// Waits until the relay is on (relay > 0) or relay -n is off (relay <= 0),
// polling every 200 ms; Esc ends it. Returns the first key of TypeAhead, or
// 0 when it is empty.
char WaitRelay(LinkState& p, uint16_t port, int32_t relay);
// Waits until the timer's contact is on, polling every 100 ms; Esc ends it.
// Returns the number of polls.
int WaitTimer(LinkState& p, uint16_t port, int32_t timer);

}  // namespace KV_LibN
