// Helpers shared by the brindle tests: a scratch folder, a capture of the
// debug output, and a record of what went to the system log.
#ifndef BRD_TEST_SUPPORT_H
#define BRD_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "brindle.h"

namespace brd_test {

// A fresh folder under the temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Sends debug output at the given verbosity to a list of texts for as long as
// it lives; restores the verbosity and callback after. The first message is
// preceded by a newline-ended one so that it starts a line.
class DebugCapture {
  public:
    explicit DebugCapture(int level);
    ~DebugCapture();
    const std::vector<std::string> &texts() const;
    std::string joined() const;
    void clear();

  private:
    int saved_debug_;
    brd_debugcb_t saved_cb_;
};

// What the test program's own syslog received, in order.
struct SyslogEntry {
    int priority;
    std::string text;
};
std::vector<SyslogEntry> &syslog_entries();
// When set, every syslog text is also appended to this file (one per line):
// the only way to see the log of a process whose descriptors are gone.
extern std::string syslog_file;

void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
// The number of open descriptors of this process.
int open_descriptors();

}  // namespace brd_test

#endif
