// tzdag's settings files: the system's /etc/tzdag/tzdag.toml and the user's
// tzdag.toml (or in place of both the file --config names) hold the settings
// that the TZ_ variables hold, under the variable's name without TZ_ in lower
// case. The files are read before anything else, and each setting they hold
// becomes its variable for this run unless the environment sets that
// variable already; options take the place of both. So the precedence is:
// option, environment, the user's file, the system's file.
#ifndef TZDAG_TOOL_SETTINGS_FILE_H_
#define TZDAG_TOOL_SETTINGS_FILE_H_

#include <string>
#include <vector>

namespace tzdag_tool {

// One setting of tzdag.
struct SettingKey {
  const char* key;       // in tzdag.toml: "remote_root"
  const char* variable;  // "TZ_REMOTE_ROOT"
  bool number;           // a TOML integer; else a TOML string
  const char* option;    // the option that takes its place, or ""
  const char* meaning;   // what it sets, for people
  const char* fallback;  // what holds when nothing sets it, for people
};

// Every setting, in the order people are shown them.
const std::vector<SettingKey>& SettingKeys();

// A settings file that was looked for.
struct SettingsFileRead {
  std::string path;
  bool found = false;
};

// Where the value of a setting in force comes from.
struct SettingSource {
  const SettingKey* key = nullptr;
  std::string value;   // empty when nothing sets it
  std::string origin;  // "environment", "FILE:LINE", or "" when nothing sets it
};

// Reads the settings files (`configOption`: the file --config names, or
// empty for the system's and the user's) and sets the variable of every
// setting they hold that the environment leaves unset (an empty variable
// counts as unset). Throws UsageError naming the file, the line and the key
// for a file that cannot be read or is not a settings file, an unknown key
// or a value of the wrong type. A file missing from its usual place is not
// a problem; the file --config names must exist.
//
// A settings file is refused unless it is a regular file no larger than
// 1 MiB, belongs to root or to the user running tzdag, and neither group nor
// others may write it: it decides where tzdag writes and what it runs.
//
// TZDAG_SYSTEM_CONFIG names another system file (for tests and packagers).
void ReadSettingsFiles(const std::string& configOption);

// The files looked for by ReadSettingsFiles, in the order read.
const std::vector<SettingsFileRead>& SettingsFilesRead();

// The source of every setting as the environment and the files leave it,
// in the order of SettingKeys() (options are the caller's to lay over).
std::vector<SettingSource> SettingSources();

// `problem`, a set-up problem that names a variable first ("TZ_X: ..."), with
// the file and line in its place when that variable came from a settings
// file: "FILE:LINE: key: ...". Any other problem comes back as it is.
std::string WhereSet(const std::string& problem);

// `value` with what may be a secret in it masked: the password of a URL
// ("ldap://user:***@host") and the password sshpass is given with -p.
std::string WithoutSecrets(const std::string& value);

}  // namespace tzdag_tool

#endif  // TZDAG_TOOL_SETTINGS_FILE_H_
