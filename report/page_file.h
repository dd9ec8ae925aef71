// Where the page goes: written whole to a file beside its place and renamed
// over it, so that a browser that shows it (a live page reloads itself while
// the tool rewrites it) never reads it half-written. The one place the
// report writes a file.
#pragma once

#include <filesystem>
#include <string>

namespace pellin::report {

// How often a live page reloads itself, in seconds: the tool rewrites it
// every 10 minutes, so the browser is at most a minute behind it.
inline constexpr int kLiveRefreshSeconds = 60;

// The page's text to `page`, atomically. The system's reason when it could
// not be written (nothing is left behind then), else "".
std::string WritePageFile(const std::filesystem::path& page, const std::string& html);

// The data file's record read and its page written to `page`; `running`
// while the test still writes the record (the page then reloads itself).
// The reason when the page could not be written, else "".
std::string WriteRunPage(const std::filesystem::path& dataFile, const std::filesystem::path& page,
                         bool running);

}  // namespace pellin::report
