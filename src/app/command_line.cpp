/*
 * Checks the tool's arguments and turns them into a CommandLine before anything else runs, and
 * supplies the --help text. ParseCommandLine walks the arguments once, splitting '--name=value' or
 * taking the next argument as the value. Each value goes to its own check: ParsePort,
 * OperatorBytes, digit counting for the seed, the file system for the data directory. Every
 * refusal leaves one message in error, with the offending text passed through ArgumentText.
 */
#include "app/command_line.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "link/link_state.h"
#include "platform/code_pages.h"
#include "platform/operating_system.h"

namespace pellin {
namespace {

// Counted in code page 850 bytes, one per character, so it is also the limit in characters.
constexpr size_t kMaxOperatorName = 255;

// The name as the console keeps typed text: code page 850 bytes. nullopt
// for text that is not UTF-8, or has a character that code page lacks or a
// control character, which would reach the screen header otherwise.
std::optional<std::string> OperatorBytes(std::string_view utf8) {
  std::string bytes;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    // The sequence's length from its lead byte: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4.
    // A stray continuation byte or 0xF8 and above give 0 and the name is refused, as is a sequence
    // cut short by the end of the text.
    const int length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
    if (length == 0 || i + static_cast<size_t>(length) > utf8.size()) return std::nullopt;
    // The lead byte keeps only its payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. 'é' as C3 A9: 0xC3 & 0x1F is 0x03, then (0x03 << 6) | 0x29 is 0xE9.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]);
      // Each following byte must be 10xxxxxx, or the name is refused.
      if ((next >> 6) != 2) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    i += static_cast<size_t>(length);
    // One code point without a code page 850 byte refuses the whole name; nothing is dropped or
    // replaced.
    const std::optional<uint8_t> byte = UnicodeToCp850(code);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
  }
  return bytes;
}

bool ParsePort(std::string_view text, uint16_t& port) {
  // At most three digits keeps the value under 1000, so the cast to uint16_t cannot wrap before
  // PortTable::Valid decides.
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!PortTable::Valid(static_cast<uint16_t>(value))) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

std::string Quoted(std::string_view text) { return "'" + ArgumentText(text) + "'"; }

}  // namespace

std::string ArgumentText(std::string_view text) {
  std::string shown;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash itself becomes \x5C, so every backslash in the shown text starts an escape:
    // ESC gives \x1B, a typed backslash \x5C.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  return shown;
}

std::optional<CommandLine> ParseCommandLine(std::span<const std::string_view> args,
                                            std::string& error) {
  CommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Help and version end the parse at once: '--help --bogus' shows the help, while '--bogus
    // --help' fails on --bogus first.
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      return line;
    }
    if (arg == "--version" || arg == "-V") {
      line.version = true;
      return line;
    }
    if (arg == "--live-report") {
      line.liveReport = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only an argument starting with '--' is split, at its first '=': '--port=3' gives name --port
    // and value 3; '-x=1' stays whole and is an unknown option.
    if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const bool takes_value = name == "--port" || name == "--operator" || name == "--trace" ||
                             name == "--data-dir" || name == "--seed" || name == "--replay";
    if (!takes_value) {
      error = arg.starts_with("-") ? "unknown option " + Quoted(arg)
                                   : "unexpected argument " + Quoted(arg);
      return std::nullopt;
    }
    // Without '=', the next argument is the value whatever it looks like: '--port --trace' tries
    // '--trace' as the port number. A repeated option keeps its last value.
    if (!value) {
      if (i + 1 == args.size()) {
        error = "option " + std::string(name) + " needs a value";
        return std::nullopt;
      }
      value = args[++i];
    }
    if (name == "--port") {
      uint16_t port = 0;
      if (!ParsePort(*value, port)) {
        error = "--port takes a COM port number from 1 to 128, not " + Quoted(*value);
        return std::nullopt;
      }
      line.port = port;
    } else if (name == "--operator") {
      std::optional<std::string> bytes = OperatorBytes(*value);
      if (!bytes) {
        error = "--operator " + Quoted(*value) +
                " has a character the tool cannot show (control characters included)";
        return std::nullopt;
      }
      if (bytes->size() > kMaxOperatorName) {
        error = "--operator takes at most 255 characters, not " + std::to_string(bytes->size());
        return std::nullopt;
      }
      line.operatorName = std::move(*bytes);
    } else if (name == "--trace") {
      if (value->empty()) {
        error = "option --trace needs a file name";
        return std::nullopt;
      }
      line.tracePath = std::string(*value);
    } else if (name == "--seed") {
      uint64_t seed = 0;
      // Ten digits at most keeps the sum within uint64_t (9999999999 at most); the UINT32_MAX
      // check then refuses 4294967296. After the first non-digit the value stops growing and only
      // the refusal matters.
      bool digits = !value->empty() && value->size() <= 10;
      for (char c : *value) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) seed = seed * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!digits || seed > UINT32_MAX) {
        error = "--seed takes a whole number from 0 to 4294967295, not " + Quoted(*value);
        return std::nullopt;
      }
      line.seed = static_cast<uint32_t>(seed);
    } else if (name == "--replay") {
      if (value->empty()) {
        error = "option --replay needs a trace file";
        return std::nullopt;
      }
      line.replayPath = std::string(*value);
    } else {
      const std::string dir(*value);
      std::error_code not_there;
      // The error_code overload reports a missing or unreadable path as false instead of throwing.
      if (dir.empty() || !std::filesystem::is_directory(dir, not_there)) {
        error = "--data-dir " + Quoted(*value) + " is not a directory";
        return std::nullopt;
      }
      // A nonzero result is a system error number, shown through SystemErrorText.
      if (const int refused = CheckDataDirectory(dir); refused != 0) {
        error = "--data-dir " + Quoted(*value) + ": " + SystemErrorText(refused);
        return std::nullopt;
      }
      line.dataDir = dir;
    }
  }
  // Checked after the loop, so the order of --replay and --trace does not matter.
  if (!line.replayPath.empty() && !line.tracePath.empty()) {
    error = "--replay runs a trace again; it writes none (leave out --trace)";
    return std::nullopt;
  }
  return line;
}

std::string ToolUsage() {
  return R"(Usage: pellin-service-tool [--port N] [--operator NAME] [--trace FILE]
                           [--data-dir DIR] [--live-report] [--seed N]
       pellin-service-tool --replay TRACE [--data-dir DIR]
       pellin-service-tool --help | --version

Exercises, adjusts and endurance-tests a Pellin climate-controlled plate
store through its PLC on one serial port (9600 baud, 8 data bits, even
parity, 1 stop bit), full-screen in a terminal of at least 80 x 25.

Without options the tool asks for the COM port and the operator's name.

  --port N          use COM port N (1 to 128) without asking
  --operator NAME   the operator's name, without asking
  --trace FILE      append every command, reply and event of the line to
                    FILE, with its times (64 MiB a file; the last 15 full
                    files are kept as FILE.1 to FILE.15)
  --data-dir DIR    write the tests' data files to DIR (default: the
                    current directory)
  --live-report     while a random-access test runs, keep the page of its
                    record beside its data file (1234_00.html), written
                    anew every 10 minutes and at the end; a browser that
                    shows it reloads it by itself until the test ends
  --seed N          start the tests' random generator at N (default: stirred
                    from the clock); the trace keeps the start either way
  --replay TRACE    run a traced run again, without a terminal, on a virtual
                    clock: the traced keys at their times, the traced
                    replies, late or missing where they were. Says whether
                    the run is the same, or where it first differs; the data
                    files it writes into DIR are compared with those lying
                    beside TRACE (lines with a date or a time aside)
  -h, --help        show this text and exit
  -V, --version     show the version and exit

)" + SerialPortHelp() +
         R"(
Exit status: 0 when the operator quits, 1 when the port cannot be opened or
the program fails, 2 for a bad command line or an unsuitable terminal.
With --replay: 0 for the same run, 1 for a difference, 2 for a trace that
cannot be replayed.
)";
}

}  // namespace pellin
