#include "settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

// toml++'s code is compiled here, once for the tool.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>

#include "command_line.h"
#include "commands.h"

namespace tzdag_tool {
namespace {

// Larger than any settings file a person writes; reading stops there.
constexpr size_t kMaxSettingsFile = 1024 * 1024;

const char* const kSystemFile = "/etc/tzdag/tzdag.toml";

// A value a settings file gave, and where.
struct FileValue {
  std::string value;
  std::string file;
  int64_t line = 0;
};

struct State {
  std::vector<SettingsFileRead> files;
  // By variable: what the environment set before the files were read, and
  // what the files set in its place.
  std::map<std::string, std::string> environment;
  std::map<std::string, FileValue> fromFiles;
};

State& Get() {
  static State state;
  return state;
}

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The user's file: $XDG_CONFIG_HOME/tzdag/tzdag.toml, else
// ~/.config/tzdag/tzdag.toml; empty when neither names an absolute folder
// (XDG base directories must be absolute; a relative one is ignored).
std::string UserFile() {
  if (const char* config = Variable("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/tzdag/tzdag.toml";
  }
  if (const char* home = Variable("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config/tzdag/tzdag.toml";
  }
  return std::string();
}

std::string Octal(mode_t mode) {
  std::ostringstream text;
  text << '0' << std::oct << (mode & 07777);
  return text.str();
}

// The text of the settings file at `path`, or nothing when it does not
// exist and `mustExist` is false. Throws UsageError for one that cannot be
// read or may not be trusted.
std::optional<std::string> ReadSettingsText(const std::string& path, bool mustExist) {
  // Not blocking: a FIFO put in the file's place must not stall the run.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (!mustExist && (error == ENOENT || error == ENOTDIR)) return std::nullopt;
    throw UsageError(path + ": cannot read the settings file: " + std::strerror(error));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    throw UsageError(path + ": cannot read the settings file: " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw UsageError(path + ": is a folder, not a settings file");
  if (!S_ISREG(st.st_mode)) throw UsageError(path + ": is not a regular file");
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    throw UsageError(path + ": belongs to another user (uid " + std::to_string(st.st_uid) +
                     "); a settings file must be root's or yours");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw UsageError(path + ": group or others may write it (mode " + Octal(st.st_mode) +
                     "); a settings file must be writable by its owner only");
  }
  std::string text(kMaxSettingsFile + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, &text[got], text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw UsageError(path + ": cannot read the settings file: " + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxSettingsFile) {
    throw UsageError(path + ": larger than " + std::to_string(kMaxSettingsFile) +
                     " bytes, which is no settings file");
  }
  text.resize(got);
  return text;
}

const char* TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::table:
      return "a table";
    default:
      return "a date or time";
  }
}

std::vector<std::string> KeyNames() {
  std::vector<std::string> names;
  for (const SettingKey& key : SettingKeys()) names.push_back(key.key);
  return names;
}

// The settings of the file at `path` laid over `values` (by variable).
void ReadSettingsFile(const std::string& path, bool mustExist,
                      std::map<std::string, FileValue>& values) {
  const std::optional<std::string> text = ReadSettingsText(path, mustExist);
  Get().files.push_back({path, text.has_value()});
  if (!text) return;
  toml::table table;
  try {
    table = toml::parse(*text, path);
  } catch (const toml::parse_error& e) {
    throw UsageError(path + ":" + std::to_string(e.source().begin.line) + ": " +
                     std::string(e.description()));
  }
  for (const auto& [name, node] : table) {
    const std::string key(name.str());
    const std::string where = path + ":" + std::to_string(name.source().begin.line) + ": " + key;
    const SettingKey* setting = nullptr;
    for (const SettingKey& each : SettingKeys()) {
      if (key == each.key) setting = &each;
    }
    if (setting == nullptr) {
      const std::string nearest = NearestWord(key, KeyNames());
      throw UsageError(where + ": unknown key" +
                       (nearest.empty() ? " (tzdag config lists the keys)"
                                        : " (did you mean " + nearest + "?)"));
    }
    std::string value;
    if (setting->number) {
      if (!node.is_integer()) {
        throw UsageError(where + ": wants an integer, not " + TypeName(node));
      }
      value = std::to_string(node.as_integer()->get());
    } else {
      if (!node.is_string()) {
        throw UsageError(where + ": wants a string, not " + TypeName(node));
      }
      value = node.as_string()->get();
      if (value.find('\0') != std::string::npos) {
        throw UsageError(where + ": the value holds a NUL character");
      }
    }
    values[setting->variable] = {value, path, name.source().begin.line};
  }
}

}  // namespace

const std::vector<SettingKey>& SettingKeys() {
  static const std::vector<SettingKey> keys = {
      {"config_store", "TZ_CONFIG_STORE", false, "--store",
       "path of the SQLite configuration store", "./tzdag-store.db"},
      {"remote_root", "TZ_REMOTE_ROOT", false, "--remote-root",
       "folder that stands for the remote hosts: an absolute path, which the commands that run the "
       "discovery tool require",
       "none"},
      {"remote_transport", "TZ_REMOTE_TRANSPORT", false, "--transport",
       "how the discovery tool is reached: root (the remote root) or ssh", "root"},
      {"remote_timeout", "TZ_REMOTE_TIMEOUT", true, "--timeout",
       "seconds a remote tool may take before it is killed", "300"},
      {"ssh_command", "TZ_SSH_COMMAND", false, "",
       "the ssh client and its fixed options, split into words at blanks", "ssh"},
      {"remote_tool", "TZ_REMOTE_TOOL", false, "", "the discovery tool's path on the servers",
       "the name asked for, on the server's PATH"},
      {"remote_shell", "TZ_REMOTE_SHELL", false, "",
       "the servers' shell, which decides the quoting: cmd, powershell or sh", "cmd"},
      {"ssh_persist", "TZ_SSH_PERSIST", true, "",
       "seconds an unused ssh connection is kept open once tzdag ended", "closed with tzdag"},
      {"log_file", "TZ_LOG_FILE", false, "--log", "log file, - = standard error",
       "$XDG_STATE_HOME/tzdag/tzdag.log, else ~/.local/state/tzdag/tzdag.log"},
      {"log_max_size", "TZ_LOG_MAX_SIZE", true, "",
       "bytes the log file may reach before it is renamed to FILE.1 (FILE.1 to FILE.2, ...) and a "
       "new one begun; 0: never",
       "10485760"},
      {"log_keep", "TZ_LOG_KEEP", true, "", "rotated log files kept (0: none)", "5"},
      {"debug_level", "TZ_DEBUG_LEVEL", true, "--debug-level", "highest debug level written", "0"},
      {"key_file", "TZ_KEY_FILE", false, "",
       "host key that passwords are encrypted under, made on first use; refused when group or "
       "others may read it",
       "tzdag.key beside the store"},
      {"password_file", "TZ_PASSWORD_FILE", false, "--password-file",
       "file whose first line is the directory password, for discover-dags", "none"},
      {"directory_search", "TZ_DIRECTORY_SEARCH", false, "",
       "ldap: discover-dags without --proxy searches the directory server --ad names", "none"},
      {"directory_tls", "TZ_DIRECTORY_TLS", false, "",
       "starttls, or none for clear text to an ldap:// server", "starttls"},
      {"directory_ca_file", "TZ_DIRECTORY_CA_FILE", false, "",
       "PEM file of the authorities trusted for the directory server", "the system's"},
      {"directory_timeout", "TZ_DIRECTORY_TIMEOUT", true, "",
       "seconds each directory operation may take", "30"},
      {"orbal", "TZ_ORBAL", true, "--orbal",
       "installation id, for the commands that require --orbal", "none"},
  };
  return keys;
}

void ReadSettingsFiles(const std::string& configOption) {
  State& state = Get();
  for (const SettingKey& key : SettingKeys()) {
    if (const char* value = Variable(key.variable)) state.environment[key.variable] = value;
  }
  std::map<std::string, FileValue> values;
  if (!configOption.empty()) {
    ReadSettingsFile(configOption, true, values);
  } else {
    const char* system = Variable("TZDAG_SYSTEM_CONFIG");
    ReadSettingsFile(system != nullptr ? system : kSystemFile, false, values);
    const std::string user = UserFile();
    if (!user.empty()) ReadSettingsFile(user, false, values);
  }
  for (const auto& [variable, value] : values) {
    if (state.environment.count(variable) != 0) continue;
    setenv(variable.c_str(), value.value.c_str(), 1);
    state.fromFiles[variable] = value;
  }
}

const std::vector<SettingsFileRead>& SettingsFilesRead() {
  return Get().files;
}

std::vector<SettingSource> SettingSources() {
  const State& state = Get();
  std::vector<SettingSource> sources;
  for (const SettingKey& key : SettingKeys()) {
    SettingSource source;
    source.key = &key;
    if (auto found = state.environment.find(key.variable); found != state.environment.end()) {
      source.value = found->second;
      source.origin = "environment";
    } else if (auto file = state.fromFiles.find(key.variable); file != state.fromFiles.end()) {
      source.value = file->second.value;
      source.origin = file->second.file + ":" + std::to_string(file->second.line);
    }
    sources.push_back(source);
  }
  return sources;
}

std::string WhereSet(const std::string& problem) {
  for (const auto& [variable, value] : Get().fromFiles) {
    const std::string prefix = variable + ": ";
    if (problem.compare(0, prefix.size(), prefix) != 0) continue;
    for (const SettingKey& key : SettingKeys()) {
      if (variable == key.variable) {
        return value.file + ":" + std::to_string(value.line) + ": " + key.key + ": " +
               problem.substr(prefix.size());
      }
    }
  }
  return problem;
}

std::string WithoutSecrets(const std::string& value) {
  std::string text = value;
  // scheme://user:password@host
  for (size_t scheme = text.find("://"); scheme != std::string::npos;
       scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    const size_t end = text.find_first_of("/ \t", start);
    const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at == std::string::npos || at < start) continue;
    const size_t colon = text.find(':', start);
    if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
  }
  // sshpass -p PASSWORD ..., or -pPASSWORD
  std::istringstream words(text);
  std::string word, masked;
  bool sshpass = false, next = false;
  while (words >> word) {
    if (!masked.empty()) masked += ' ';
    const std::string base = word.substr(word.rfind('/') + 1);
    if (next) {
      word = "***";
      next = false;
    } else if (sshpass && word == "-p") {
      next = true;
    } else if (sshpass && word.compare(0, 2, "-p") == 0) {
      word = "-p***";
    }
    if (base == "sshpass") sshpass = true;
    masked += word;
  }
  return sshpass ? masked : text;
}

}  // namespace tzdag_tool
