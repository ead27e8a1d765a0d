/*
 * Reads, checks and rewrites the two YAML files in the .velkoran folder. Reading goes from disk to
 * a YAML node and through a Decode function to a record; writing encodes the record, reads the
 * text back in memory and compares the two before the disk is touched. The Update functions hold a
 * folder lock around reading, changing and writing, and tag their own errors with the step that
 * failed. A caller therefore only edits a record in a callback and can ask FailedStep what went
 * wrong.
 */
#include "pkg/cli/config_files.h"

#include <cstdint>
#include <string_view>

#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/strutil/quote.h"

namespace cli {
namespace {

std::string KindName(const YAML::Node& n) {
  if (n.IsMap()) return "!!map";
  if (n.IsSequence()) return "!!seq";
  return "!!str `" + n.Scalar() + "`";
}

errors::Error Unmarshal(const YAML::Node& n, const std::string& into) {
  return errors::Error("yaml: unmarshal errors:\n  line " + std::to_string(n.Mark().line + 1) +
                       ": cannot unmarshal " + KindName(n) + " into " + into);
}

// A text field: any scalar gives its text, null gives "".
errors::Status Text(const YAML::Node& n, std::string* out) {
  if (!n.IsDefined() || n.IsNull()) {
    out->clear();
    return errors::Ok();
  }
  // Unquoted numbers and booleans pass this test, and their spelling is kept: 1.10 is stored as
  // "1.10", with its last zero.
  if (!n.IsScalar()) return Unmarshal(n, "string");
  *out = n.Scalar();
  return errors::Ok();
}

errors::Status TimeField(const YAML::Node& n, std::optional<timeutil::Time>* out) {
  if (!n.IsDefined() || n.IsNull()) {
    out->reset();
    return errors::Ok();
  }
  if (!n.IsScalar()) return Unmarshal(n, "time.Time");
  auto t = timeutil::ParseTimestamp(n.Scalar());
  if (!t) return Unmarshal(n, "time.Time");
  // The zero time counts as no time.
  if (*t == timeutil::kZeroTime) {
    // EncodeConfigFile leaves out an empty optional, so a zero time in the file disappears at the
    // next write.
    out->reset();
  } else {
    *out = *t;
  }
  return errors::Ok();
}

// The map is emptied first, so nothing of an earlier value remains. Should a key come up twice,
// the later pair wins.
errors::Status StringMap(const YAML::Node& n, std::map<std::string, std::string>* out) {
  out->clear();
  if (!n.IsDefined() || n.IsNull()) return errors::Ok();
  if (!n.IsMap()) return Unmarshal(n, "map[string]string");
  for (const auto& kv : n) {
    std::string key, value;
    errors::Status s = Text(kv.first, &key);
    if (s.ok()) s = Text(kv.second, &value);
    if (!s.ok()) return s;
    (*out)[key] = value;
  }
  return errors::Ok();
}

// A missing or null document passes, because an empty file stands for an empty record. The
// decoders then see that it is not a map and return their defaults.
errors::Status RequireMap(const YAML::Node& doc, const std::string& into) {
  if (doc.IsDefined() && !doc.IsNull() && !doc.IsMap()) return Unmarshal(doc, into);
  return errors::Ok();
}

}  // namespace

// Decodes one top-level key at a time. A key that is not declared goes to Extra with its value, in
// file order, so that reading and then writing the file keeps it.
errors::Result<ConfigFile> DecodeConfigFile(const YAML::Node& doc) {
  ConfigFile f;
  if (auto s = RequireMap(doc, "cli.ConfigFile"); !s.ok()) return s.error();
  if (!doc.IsMap()) return f;
  for (const auto& kv : doc) {
    std::string key = kv.first.Scalar();
    errors::Status s;
    if (key == "config-version") {
      s = Text(kv.second, &f.Version);
    } else if (key == "last-update-check-time") {
      s = TimeField(kv.second, &f.LastUpdateCheckTime);
    } else if (key == "profiles") {
      // A second "profiles" key would replace the first, not merge with it.
      f.Profiles.clear();
      if (kv.second.IsDefined() && !kv.second.IsNull()) {
        if (!kv.second.IsMap()) return Unmarshal(kv.second, "map[string]cli.ProfileConfig");
        for (const auto& p : kv.second) {
          std::string name;
          s = Text(p.first, &name);
          // Indexing creates the entry before its value is read, so a profile with nothing after
          // its name still exists, with an empty map.
          if (s.ok()) s = StringMap(p.second, &f.Profiles[name]);
          // This leaves only the inner loop; the error stays in s and is returned by the check
          // after the key tests.
          if (!s.ok()) break;
        }
      }
    } else if (key == "profile") {
      s = Text(kv.second, &f.DefaultProfile);
    } else {
      f.Extra.emplace_back(key, yamlio::FromNode(kv.second));
    }
    if (!s.ok()) return s.error();
  }
  return f;
}

errors::Result<CredentialFile> DecodeCredentialFile(const YAML::Node& doc) {
  CredentialFile f;
  if (auto s = RequireMap(doc, "cli.CredentialFile"); !s.ok()) return s.error();
  if (!doc.IsMap()) return f;
  for (const auto& kv : doc) {
    std::string name;
    if (auto s = Text(kv.first, &name); !s.ok()) return s.error();
    // The entry is made before the null test, so a bare "dev:" gives a profile named dev whose Key
    // and Secret are empty.
    Credential& c = f[name];
    const YAML::Node& v = kv.second;
    if (!v.IsDefined() || v.IsNull()) continue;
    if (!v.IsMap()) return Unmarshal(v, "cli.Credential");
    // Keys without regard to case, as the flags' binding reads them, so that
    // a rewrite keeps what a hand-written "Key" or "SECRET" holds.
    for (const auto& field : v) {
      std::string k = field.first.Scalar();
      errors::Status s;
      // Fields other than these two are passed over and do not reach the record.
      if (strutil::EqualFold(k, "key")) s = Text(field.second, &c.Key);
      if (strutil::EqualFold(k, "secret")) s = Text(field.second, &c.Secret);
      if (!s.ok()) return s.error();
    }
  }
  return f;
}

// Reads one flat record, not a map of profiles. Keys must match in case here, unlike in
// DecodeCredentialFile: "key" fills ClientID and "secret" fills ClientSecret, while "Key" is
// ignored.
errors::Result<ApiTokenConfigStruct> DecodeApiTokenConfig(const YAML::Node& doc) {
  ApiTokenConfigStruct c;
  if (auto s = RequireMap(doc, "cli.ApiTokenConfigStruct"); !s.ok()) return s.error();
  if (!doc.IsMap()) return c;
  for (const auto& kv : doc) {
    std::string k = kv.first.Scalar();
    errors::Status s;
    if (k == "key")
      s = Text(kv.second, &c.ClientID);
    else if (k == "secret")
      s = Text(kv.second, &c.ClientSecret);
    else if (k == "environment-name")
      s = Text(kv.second, &c.EnvironmentName);
    else if (k == "region")
      s = Text(kv.second, &c.Region);
    else if (k == "eks-name")
      s = Text(kv.second, &c.EksName);
    else if (k == "last-update-check-time")
      s = TimeField(kv.second, &c.LastUpdateCheckTime);
    else if (k == "profile")
      s = Text(kv.second, &c.Profile);
    if (!s.ok()) return s.error();
  }
  return c;
}

// Empty fields are left out, and decoding gives them back as the same defaults, which the
// read-back comparison depends on. The declared keys come first in a fixed order, then those in
// Extra in the order they were read.
yamlio::YamlValue EncodeConfigFile(const ConfigFile& f) {
  yamlio::YamlValue out = yamlio::YamlValue::Map();
  if (!f.Version.empty()) out.Add("config-version", yamlio::YamlValue::Text(f.Version));
  if (f.LastUpdateCheckTime) {
    out.Add("last-update-check-time",
            yamlio::YamlValue::Plain(timeutil::FormatRFC3339Nano(*f.LastUpdateCheckTime)));
  }
  if (!f.Profiles.empty()) {
    yamlio::YamlValue profiles = yamlio::YamlValue::Map();
    for (const auto& [name, entries] : f.Profiles) {
      // A profile without entries is still added as an empty map, so its name survives the round
      // trip.
      yamlio::YamlValue p = yamlio::YamlValue::Map();
      for (const auto& [k, v] : entries) p.Add(k, yamlio::YamlValue::Text(v));
      profiles.Add(name, std::move(p));
    }
    out.Add("profiles", std::move(profiles));
  }
  if (!f.DefaultProfile.empty()) out.Add("profile", yamlio::YamlValue::Text(f.DefaultProfile));
  for (const auto& [k, v] : f.Extra) out.Add(k, v);
  return out;
}

// A name is written even when both of its fields are empty; CheckProfileName needs this for its
// trial record.
yamlio::YamlValue EncodeCredentialFile(const CredentialFile& f) {
  yamlio::YamlValue out = yamlio::YamlValue::Map();
  for (const auto& [name, c] : f) {
    yamlio::YamlValue entry = yamlio::YamlValue::Map();
    if (!c.Key.empty()) entry.Add("key", yamlio::YamlValue::Text(c.Key));
    if (!c.Secret.empty()) entry.Add("secret", yamlio::YamlValue::Text(c.Secret));
    out.Add(name, std::move(entry));
  }
  return out;
}

// A slash is added only where one is lacking: /home/a and /home/a/ both give /home/a/.velkoran,
// and an empty home gives /.velkoran. The test for empty also guards back().
ZelPaths PathsUnder(const std::string& home) {
  std::string folder = home + (home.empty() || home.back() != '/' ? "/" : "") + ".velkoran";
  return {folder, folder + "/config.yaml", folder + "/credentials.yaml"};
}

// The size limit is the one CheckReadsBack applies to new text, so what is written here stays
// small enough to be read again.
errors::Result<YAML::Node> ReadConfigYAML(const std::string& path, files::Disk& disk) {
  auto text = disk.ReadFile(path, files::kMaxConfigFileBytes);
  if (!text) return text.error();
  return yamlio::ParseYAML(*text, path);
}

errors::Result<ConfigFile> ReadConfigFile(const std::string& path, files::Disk& disk) {
  auto doc = ReadConfigYAML(path, disk);
  if (!doc) return doc.error();
  return DecodeConfigFile(*doc);
}

namespace {

// The tool's own reader must take back what is written, or every later run
// stops at the start: the text must be UTF-8 (a YAML document is Unicode),
// fit the reading limit and parse back to the record `same` compares.
template <typename Record, typename Decode>
errors::Status CheckReadsBack(const std::string& path, const std::string& text, const Record& meant,
                              Decode decode, bool (*same)(const Record&, const Record&)) {
  // Each refusal is returned before the writing functions reach WriteFile, which is why the
  // message can say that the file is unchanged.
  auto refuse = [&](const std::string& why) {
    return errors::Error("refusing to write " + path + ": " + why + "; the file is left as it was");
  };
  if (!strutil::IsUtf8(text)) return refuse("a name or value is not UTF-8 text");
  // Text of exactly the limit is still accepted.
  if (text.size() > files::kMaxConfigFileBytes) {
    return refuse("the new content would be larger than " +
                  std::to_string(files::kMaxConfigFileBytes) + " bytes");
  }
  auto doc = yamlio::ParseYAML(text, path);
  if (!doc) return refuse("the new content would not read back (" + doc.error().Message() + ")");
  // Valid YAML is not enough: a field of the wrong kind shows up only in decoding.
  auto back = decode(*doc);
  if (!back) return refuse("the new content would not read back (" + back.error().Message() + ")");
  // Catches text that decodes without an error but to other values. A LastUpdateCheckTime set to
  // the zero time, for example, is written out but decodes to no time, so the records differ.
  if (!same(*back, meant)) return refuse("the new content would read back as something else");
  return errors::Ok();
}

// Extra is compared by position, so a changed order counts as a difference. The size test has to
// come before the loop, which indexes both lists with one counter.
bool SameConfig(const ConfigFile& a, const ConfigFile& b) {
  if (a.Version != b.Version || a.LastUpdateCheckTime != b.LastUpdateCheckTime ||
      a.Profiles != b.Profiles || a.DefaultProfile != b.DefaultProfile ||
      a.Extra.size() != b.Extra.size()) {
    return false;
  }
  // Undeclared keys pass through as they were read: their names must stay.
  for (size_t i = 0; i < a.Extra.size(); ++i) {
    if (a.Extra[i].first != b.Extra[i].first) return false;
  }
  return true;
}

bool SameCredentials(const CredentialFile& a, const CredentialFile& b) {
  if (a.size() != b.size()) return false;
  // The sizes are equal, so both iterators reach the end together and testing one is enough.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.Key != ib->second.Key ||
        ia->second.Secret != ib->second.Secret) {
      return false;
    }
  }
  return true;
}

}  // namespace

errors::Status WriteConfigFile(const std::string& path, const ConfigFile& file, files::Disk& disk) {
  std::string text = yamlio::EmitYAML(EncodeConfigFile(file));
  if (auto st = CheckReadsBack(path, text, file, DecodeConfigFile, SameConfig); !st) return st;
  return disk.WriteFile(path, text, files::FileMode{0600, false});
}

errors::Result<CredentialFile> ReadCredentialFile(const std::string& path, files::Disk& disk) {
  auto doc = ReadConfigYAML(path, disk);
  if (!doc) return doc.error();
  return DecodeCredentialFile(*doc);
}

errors::Status WriteCredentialFile(const std::string& path, const CredentialFile& file,
                                   files::Disk& disk) {
  std::string text = yamlio::EmitYAML(EncodeCredentialFile(file));
  if (auto st = CheckReadsBack(path, text, file, DecodeCredentialFile, SameCredentials); !st) {
    return st;
  }
  return disk.WriteFile(path, text, files::kOwnerOnly);
}

// Tries a profile name out in memory: it goes into a trial record for each of the two files, and
// each record is encoded and read back. Nothing is written, so a name that either file could not
// hold is found before one of them has changed.
errors::Status CheckProfileName(const ZelPaths& paths, const ConfigFile& file,
                                const std::string& name) {
  ConfigFile with_entry = file;
  // Indexing inserts the name with an empty map, or leaves a profile that is already there as it
  // is.
  with_entry.Profiles[name];
  std::string text = yamlio::EmitYAML(EncodeConfigFile(with_entry));
  if (auto st = CheckReadsBack(paths.ConfigFile, text, with_entry, DecodeConfigFile, SameConfig);
      !st) {
    return st;
  }
  // One entry with empty fields is enough, since only the name is being tried.
  CredentialFile credentials{{name, {}}};
  text = yamlio::EmitYAML(EncodeCredentialFile(credentials));
  return CheckReadsBack(paths.CredentialFile, text, credentials, DecodeCredentialFile,
                        SameCredentials);
}

errors::Status createZelFolderIfNotExists(const ZelPaths& paths, files::Disk& disk) {
  auto exists = disk.Exists(paths.ZelFolder);
  // When the existence test itself fails, nothing is created and the result is still Ok; later
  // disk operations are left to report the trouble.
  if (!exists || *exists) return errors::Ok();
  logger::Log().Info("Creating {} folder", paths.ZelFolder);
  // Mode 0700 lets only the owner into the folder that holds the credentials.
  return disk.MakeDirs(paths.ZelFolder, 0700);
}

// The two files are handled separately, so an existing one is left alone while the other is
// created. A file is created only when Exists succeeded and said no; if the test fails, the file
// is not touched.
errors::Status createConfigAndCredentialFileIfNotExists(const ZelPaths& paths, files::Disk& disk) {
  auto config_exists = disk.Exists(paths.ConfigFile);
  if (config_exists && !*config_exists) {
    logger::Log().Info("Creating {} file", paths.ConfigFile);
    ConfigFile fresh;
    fresh.Version = kConfigVersion;
    errors::Status s = WriteConfigFile(paths.ConfigFile, fresh, disk);
    if (!s.ok()) {
      logger::Log().Error("Could not write data to config file {}", s.error().Message());
      return s;
    }
  }
  auto credentials_exist = disk.Exists(paths.CredentialFile);
  if (credentials_exist && !*credentials_exist) {
    logger::Log().Info("Creating {} file", paths.CredentialFile);
    // An empty file is a valid start, because DecodeCredentialFile turns a null document into a
    // record without entries.
    errors::Status s = disk.WriteFile(paths.CredentialFile, "", files::kOwnerOnly);
    if (!s.ok()) return s;
  }
  return errors::Ok();
}

// The folder has to come first, as the files are created inside it.
errors::Status CreateConfigFolderAndFileIfNotExists(const ZelPaths& paths, files::Disk& disk) {
  errors::Status s = createZelFolderIfNotExists(paths, disk);
  if (!s.ok()) return s;
  return createConfigAndCredentialFileIfNotExists(paths, disk);
}

namespace {

// Travels inside an error to say which step failed, so the message can stay exactly as the failing
// call worded it.
struct FailedAt : errors::Payload {
  explicit FailedAt(UpdateStep s) : step(s) {}
  UpdateStep step;
};

errors::Error At(UpdateStep step, const errors::Error& e) {
  return errors::Error(e.Message(), std::make_shared<FailedAt>(step));
}

}  // namespace

// An error without a tag counts as kChange, because the Update functions return the callback's own
// error untouched.
UpdateStep FailedStep(const errors::Error& e) {
  const FailedAt* at = e.As<FailedAt>();
  return at ? at->step : UpdateStep::kChange;
}

// The caller owns the lock through the returned pointer and should keep it for the whole of its
// read and write.
errors::Result<std::unique_ptr<files::FolderLock>> LockZelFolder(const ZelPaths& paths,
                                                                 files::Disk& disk) {
  return disk.LockFolder(paths.ZelFolder);
}

errors::Result<std::unique_ptr<files::FolderLock>> LockZelFolderCreating(const ZelPaths& paths,
                                                                         files::Disk& disk) {
  if (auto st = createZelFolderIfNotExists(paths, disk); !st) return st.error();
  return LockZelFolder(paths, disk);
}

// Reads before it creates anything, so a missing config file ends the update with kRead and is not
// made here. UpdateCredentialFile works the other way round.
errors::Status UpdateConfigFile(const ZelPaths& paths, files::Disk& disk,
                                const std::function<errors::Status(ConfigFile&)>& change) {
  auto lock = LockZelFolder(paths, disk);
  // Without the folder there is no file either: report the file's absence.
  auto file = ReadConfigFile(paths.ConfigFile, disk);
  if (!file) return At(UpdateStep::kRead, file.error());
  // A read that worked is not enough: without the lock, another run could write between this read
  // and the write below, and its change would be lost.
  if (!lock) return At(UpdateStep::kRead, lock.error());
  // An error from the callback ends the update before anything is created or written, so a
  // callback can use one to cancel.
  if (auto st = change(*file); !st) return st;
  // The config file has just been read, so this step is mainly for a credential file that does not
  // exist yet.
  if (auto st = CreateConfigFolderAndFileIfNotExists(paths, disk); !st) {
    return At(UpdateStep::kCreate, st.error());
  }
  if (auto st = WriteConfigFile(paths.ConfigFile, *file, disk); !st) {
    return At(UpdateStep::kWrite, st.error());
  }
  return errors::Ok();
}

// Creates what is needed first, so it also works on a first run. The folder comes before the lock
// because the lock is taken on it; the files are created, read and rewritten while the lock is
// held.
errors::Status UpdateCredentialFile(const ZelPaths& paths, files::Disk& disk,
                                    const std::function<errors::Status(CredentialFile&)>& change) {
  if (auto st = createZelFolderIfNotExists(paths, disk); !st) {
    return At(UpdateStep::kCreate, st.error());
  }
  auto lock = LockZelFolder(paths, disk);
  if (!lock) return At(UpdateStep::kRead, lock.error());
  // This may create the config file too, not only the credential file.
  if (auto st = createConfigAndCredentialFileIfNotExists(paths, disk); !st) {
    return At(UpdateStep::kCreate, st.error());
  }
  auto file = ReadCredentialFile(paths.CredentialFile, disk);
  if (!file) return At(UpdateStep::kRead, file.error());
  // The credentials stay as they were when the callback fails, but a folder or file created above
  // remains.
  if (auto st = change(*file); !st) return st;
  if (auto st = WriteCredentialFile(paths.CredentialFile, *file, disk); !st) {
    return At(UpdateStep::kWrite, st.error());
  }
  return errors::Ok();
}

errors::Status UpdateConfigFileLogged(const ZelPaths& paths, files::Disk& disk,
                                      const std::function<errors::Status(ConfigFile&)>& change) {
  errors::Status st = UpdateConfigFile(paths, disk, change);
  // Only a failed write is logged here. The create step logs its own failed write of the config
  // file, so logging kCreate as well would repeat that line; the other errors are just returned.
  if (!st && FailedStep(st.error()) == UpdateStep::kWrite) {
    logger::Log().Error("Could not write data to config file {}", st.error().Message());
  }
  return st;
}

}  // namespace cli
