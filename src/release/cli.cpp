#include "release/cli.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>

#include "base/base64.h"
#include "base/code.h"
#include "base/file.h"
#include "base/path.h"
#include "consts/consts.h"
#include "manifest/manifest.h"
#include "release/check.h"
#include "release/files.h"
#include "release/keys.h"
#include "release/make.h"
#include "release/publish.h"
#include "release/settings.h"
#include "state/answer.h"

namespace zorvent::release {
namespace {

constexpr const char* kTool = "zorvent-release";

struct Verb {
  const char* name;
  const char* usage;
  const char* help;
  std::set<std::string> valueFlags;  // flags that take a value; "notes" and "asset" repeat
  std::size_t minArgs, maxArgs;      // positional arguments
  std::set<std::string> switches;    // flags that take no value
};

const Verb kVerbs[] = {
    {"init",
     "init FOLDER --base-url URL --download-host HOST [--extension-key PEM] "
     "[--offline-key FILE] [--team-id ID]",
     "Starts a maker's own updater: makes the release key (FOLDER/release-key.pem), a\n"
     "second one kept offline for rotation at FILE if asked, the extension's RSA key\n"
     "(FOLDER/extension-key.pem) unless PEM names yours, and FOLDER/settings.cmake, the\n"
     "build settings `make dist SETTINGS=FOLDER/settings.cmake` builds from (keys, hosts,\n"
     "extension ID and identity fragment, each with a comment). Prints the \"key\" line\n"
     "for the extension's manifest.json and the next command. Never overwrites a file.",
     {"base-url", "download-host", "extension-key", "offline-key", "team-id"},
     1,
     1},
    {"keygen",
     "keygen --out FILE",
     "Makes a new Ed25519 key pair: the private key goes to FILE (PKCS#8 PEM, mode 0600,\n"
     "never over an existing file); the public key is printed as the text\n"
     "ZORVENT_PUBLIC_KEYS takes.",
     {"out"},
     0,
     0},
    {"pubkey",
     "pubkey FILE",
     "Prints the public key of a private key file as the text ZORVENT_PUBLIC_KEYS takes.",
     {},
     1,
     1},
    {"sign",
     "sign [--key FILE] DOC",
     "Writes DOC.sig, the signature the updater verifies. The key comes from FILE or,\n"
     "without --key, from the environment variable ZORVENT_SIGNING_KEY (its PEM text).",
     {"key"},
     1,
     1},
    {"verify",
     "verify --pubkey BASE64 DOC [SIG]",
     "Checks DOC against its signature (SIG, else DOC.sig) as the updater does.",
     {"pubkey"},
     1,
     2},
    {"extension",
     "extension [--key FILE] --archive ZIP --url URL [--out DIR] [--notes TEXT]...\n"
     "          [--expires DURATION|TIME [--expiry-margin DURATION]] [--rollout PERCENT[,DAYS]]\n"
     "          [--files-url URL]",
     "Checks the archive as the updater would (safe names, no links, size, manifest.json\n"
     "with the extension's identity) and writes DIR/latest.json and its signature; the\n"
     "version is the archive's own. --expires 30d (or 12h, or an RFC 3339 time) makes\n"
     "updaters refuse the document after that time (a time in the past, or less than a day\n"
     "ahead, is refused; --expiry-margin 12h allows less); --rollout 10,3 offers the release to\n"
     "10 % of scheduled runs now, rising to all of them over 3 days. --files-url URL\n"
     "also publishes every file on its own under DIR/files/ (to be served at URL) with a\n"
     "list that latest.json names, so that updaters fetch only the files that changed.",
     {"key", "archive", "url", "out", "notes", "expires", "rollout", "files-url", "expiry-margin"},
     0,
     0},
    {"updater",
     "updater [--key FILE] --version V --asset KEY=PATH,URL... [--out DIR] [--notes TEXT]...\n"
     "        [--expires DURATION|TIME [--expiry-margin DURATION]]",
     "Writes DIR/updater.json and its signature for the updater's own builds, one\n"
     "--asset per platform key (darwin-universal, linux-amd64, linux-arm64, windows-amd64);\n"
     "a Linux tarball must hold the executable as the self-update takes it. --expires as\n"
     "for extension.",
     {"key", "version", "asset", "out", "notes", "expires", "expiry-margin"},
     0,
     0},
    {"extension-id",
     "extension-id --key EXT_PEM",
     "Prints the extension identifier and identity fragment of the extension's RSA key,\n"
     "the values ZORVENT_EXTENSION_ID and ZORVENT_IDENTITY_FRAGMENT take, and the \"key\"\n"
     "value to put into the extension's manifest.json so that browsers give it that ID.",
     {"key"},
     0,
     0},
    {"publish",
     "publish --site DIR (--to FOLDER | --plan) [--replace-newer] [--expiry-margin DURATION]",
     "Puts the release in DIR (what extension --out and updater --out wrote, with any\n"
     "archive or build put beside them) into FOLDER, the folder the host serves as\n"
     "<base URL>/downloads/, in the only safe order: archives, builds and files/ objects,\n"
     "then the file lists, then each manifest and its signature together; every file\n"
     "through a temporary name and a rename beside it, nothing removed. A manifest that\n"
     "does not verify with the built-in keys stops it first, and so does a file a manifest\n"
     "names (the archive, the file list and its objects, each build) that is neither in DIR\n"
     "nor in FOLDER with the size and sha256 the manifest states, a manifest that expires\n"
     "within a day (--expiry-margin 12h allows less; an expired one never goes up), and a\n"
     "version lower than the live one (--replace-newer allows it): nothing is changed then.\n"
     "--plan prints the same steps with each file's cache header, for hosts it cannot\n"
     "write to (the files must then all be in DIR).",
     {"site", "to", "expiry-margin"},
     0,
     0,
     {"plan", "replace-newer"}},
    {"check",
     "check [--base-url URL] [--require-updater]",
     "Shows what a user's updater would see right now: fetches and verifies latest.json\n"
     "and updater.json with the built-in keys and hosts, downloads the archive and every\n"
     "build with the updater's limits and checks them. Writes nothing outside a\n"
     "temporary folder. Exit 2 on a verification failure, 6 on a network failure.\n"
     "latest.json is required; updater.json only where the updater updates itself: its\n"
     "absence is said and is no failure, unless --require-updater is given.",
     {"base-url"},
     0,
     0,
     {"require-updater"}},
};

std::string usageText() {
  std::string s = fmt::format("usage: {} <verb> [flags]; verbs:\n", kTool);
  for (const Verb& v : kVerbs) s += fmt::format("  {} {}\n", kTool, v.usage);
  return s + fmt::format("{} <verb> --help tells more.\n", kTool);
}

struct Args {
  std::map<std::string, std::vector<std::string>> flags;
  std::vector<std::string> rest;
  bool help = false;

  std::string one(const std::string& name) const {
    auto it = flags.find(name);
    return it == flags.end() ? std::string() : it->second.back();
  }
  const std::vector<std::string>& all(const std::string& name) const {
    static const std::vector<std::string> none;
    auto it = flags.find(name);
    return it == flags.end() ? none : it->second;
  }
};

// Flags in one- or two-dash form, the value after "=" or as the next argument.
Result<Args> parse(const Verb& v, const std::vector<std::string>& argv) {
  Args a;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& s = argv[i];
    if (s == "--") {
      a.rest.insert(a.rest.end(), argv.begin() + std::ptrdiff_t(i + 1), argv.end());
      break;
    }
    if (s.size() < 2 || s[0] != '-') {
      a.rest.push_back(s);
      continue;
    }
    std::string name = s.substr(s[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "help" || name == "h") {
      a.help = true;
      continue;
    }
    if (v.switches.count(name) != 0 && !value) {
      a.flags[name].push_back("");
      continue;
    }
    if (v.valueFlags.count(name) == 0) {
      return Error::Text("flag provided but not defined: -" + name);
    }
    if (!value) {
      if (i + 1 >= argv.size()) return Error::Text("flag needs an argument: -" + name);
      value = argv[++i];
    }
    a.flags[name].push_back(*value);
  }
  if (!a.help && (a.rest.size() < v.minArgs || a.rest.size() > v.maxArgs)) {
    return Error::Text(fmt::format("wrong number of arguments: {}", v.usage));
  }
  return a;
}

// The outcome of a verb: its exit status, with the error already printed.
int failWith(std::ostream& err, const Verb& v, const Error& e, Code code) {
  err << kTool << ' ' << v.name << ": " << e.text() << '\n';
  return ExitStatus(code);
}

// The toolkit's code of a failure.
Code codeOf(const Error& e) {
  return state::AnswerOf(e).tool;
}

// Writes a document and its signature into dir, each through a temporary
// file and a rename.
Result<void> publish(const SigningKey& key, const std::string& dir, const std::string& name,
                     const std::string& document, std::ostream& out) {
  ZV_TRY(file::MkdirAll(dir, 0755));
  const std::string docPath = path::Join({dir, name});
  ZV_TRY(file::ReplaceAtomic(docPath, [&] { return document; }));
  ZV_TRY(file::ReplaceAtomic(docPath + ".sig", [&] { return key.SignatureFile(document); }));
  out << "wrote " << docPath << " and " << docPath << ".sig\n";
  return Ok();
}

// A refusal of what the flags ask for is a usage error, one users would
// refuse too a verification failure.
Code usageUnless(const Error& e) {
  return e.is(Kind::Verify) ? Code::Verify : Code::Usage;
}

// The margin a document's expiry must keep from now.
Result<std::chrono::seconds> marginOf(const Args& a) {
  const std::string wanted = a.one("expiry-margin");
  if (wanted.empty()) return std::chrono::seconds(kExpiryMargin);
  return MarginOf(wanted);
}

std::string outDir(const Args& a) {
  const std::string d = a.one("out");
  return d.empty() ? "." : d;
}

int keygen(const Verb& v, const Args& a, std::ostream& out, std::ostream& err) {
  const std::string dest = a.one("out");
  if (dest.empty()) return failWith(err, v, Error::Text("--out FILE is needed"), Code::Usage);
  auto key = SigningKey::Generate();
  if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
  if (auto w = key->WriteNew(dest); !w.ok()) return failWith(err, v, w.error(), Code::Failed);
  out << key->PublicText() << '\n';
  return 0;
}

int sign(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err) {
  auto key = SigningKey::Load(a.one("key"), env.Getenv);
  if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
  const std::string doc = a.rest[0];
  auto content = file::Read(doc);
  if (!content.ok()) return failWith(err, v, content.error(), Code::Failed);
  const std::string sig = key->SignatureFile(*content);
  if (auto w = file::ReplaceAtomic(doc + ".sig", [&] { return sig; }); !w.ok()) {
    return failWith(err, v, w.error(), Code::Failed);
  }
  out << "wrote " << doc << ".sig\n";
  return 0;
}

int verify(const Verb& v, const Args& a, std::ostream& out, std::ostream& err) {
  auto key = base64::Decode(a.one("pubkey"));
  if (!key || key->size() != 32) {
    return failWith(err, v, Error::Text("--pubkey is not a base64 Ed25519 public key"),
                    Code::Usage);
  }
  const std::string doc = a.rest[0];
  const std::string sigPath = a.rest.size() > 1 ? a.rest[1] : doc + ".sig";
  auto content = file::Read(doc);
  if (!content.ok()) return failWith(err, v, content.error(), Code::Failed);
  auto sig = file::Read(sigPath);
  if (!sig.ok()) return failWith(err, v, sig.error(), Code::Failed);
  if (auto r = manifest::Verify(*content, *sig, {*key}); !r.ok()) {
    return failWith(err, v, r.error(), Code::Verify);
  }
  out << doc << ": OK\n";
  return 0;
}

// The expiry the flags ask for, empty without --expires; refused when it is
// in the past or nearer than the margin. A malformed flag is a usage error.
Result<std::string> expiryOf(const Args& a, const Env& env, std::string_view doc) {
  const std::string wanted = a.one("expires");
  auto margin = marginOf(a);
  if (!margin.ok()) return margin.error();
  if (wanted.empty()) return std::string();
  const std::string expires = ZV_TRY(ExpiryOf(wanted, env.Now()));
  ZV_TRY(
      CheckValidity(std::string(doc) + " (--expires " + wanted + ")", expires, env.Now(), *margin));
  return expires;
}

int extension(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err) {
  const std::string archive = a.one("archive"), url = a.one("url");
  if (archive.empty() || url.empty()) {
    return failWith(err, v, Error::Text("--archive and --url are needed"), Code::Usage);
  }
  auto key = SigningKey::Load(a.one("key"), env.Getenv);
  if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
  file::TempFolder scratch("zorvent-release-");
  if (scratch.path().empty()) {
    return failWith(err, v, Error::Text("no temporary folder"), Code::Failed);
  }
  auto rel = DescribeArchive(archive, url, a.all("notes"), env.Now(), scratch.path());
  if (!rel.ok()) return failWith(err, v, rel.error(), codeOf(rel.error()));
  if (auto expiry = expiryOf(a, env, "latest.json"); !expiry.ok()) {
    return failWith(err, v, expiry.error(), usageUnless(expiry.error()));
  } else {
    rel->Expires = *expiry;
  }
  if (const std::string wanted = a.one("rollout"); !wanted.empty()) {
    auto plan = RolloutOf(wanted, env.Now());
    if (!plan.ok()) return failWith(err, v, plan.error(), Code::Usage);
    rel->Rollout = *plan;
  }
  if (const std::string filesURL = a.one("files-url"); !filesURL.empty()) {
    auto list = PublishFiles(archive, filesURL, path::Join({outDir(a), "files"}),
                             path::Join({scratch.path(), "files"}));
    if (!list.ok()) return failWith(err, v, list.error(), codeOf(list.error()));
    rel->FileList = *list;
    out << "wrote " << path::Join({outDir(a), "files"}) << ": list " << list->URL << '\n';
  }
  if (auto w = publish(*key, outDir(a), "latest.json", EncodeExt(*rel), out); !w.ok()) {
    return failWith(err, v, w.error(), Code::Failed);
  }
  out << "version " << rel->Version << ", " << rel->Size << " bytes, sha256 " << rel->Sha256 << '\n'
      << "the archive must answer at " << url << " before latest.json goes up (publish --site "
      << outDir(a) << " takes it from there)\n";
  return 0;
}

int updater(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err) {
  std::vector<AssetFile> assets;
  for (const std::string& wanted : a.all("asset")) {
    const auto eq = wanted.find('='), comma = wanted.find(',', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || comma == std::string::npos) {
      return failWith(err, v, Error::Text("--asset " + wanted + ": not KEY=PATH,URL"), Code::Usage);
    }
    assets.push_back(
        {wanted.substr(0, eq), wanted.substr(eq + 1, comma - eq - 1), wanted.substr(comma + 1)});
  }
  auto key = SigningKey::Load(a.one("key"), env.Getenv);
  if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
  file::TempFolder scratch("zorvent-release-");
  if (scratch.path().empty()) {
    return failWith(err, v, Error::Text("no temporary folder"), Code::Failed);
  }
  auto expiry = expiryOf(a, env, "updater.json");
  if (!expiry.ok()) return failWith(err, v, expiry.error(), usageUnless(expiry.error()));
  auto rel = DescribeBuilds(a.one("version"), assets, a.all("notes"), env.Now(), scratch.path());
  if (!rel.ok()) return failWith(err, v, rel.error(), codeOf(rel.error()));
  rel->Expires = *expiry;
  if (auto w = publish(*key, outDir(a), "updater.json", EncodeUpdater(*rel), out); !w.ok()) {
    return failWith(err, v, w.error(), Code::Failed);
  }
  return 0;
}

int extensionID(const Verb& v, const Args& a, std::ostream& out, std::ostream& err) {
  const std::string keyPath = a.one("key");
  if (keyPath.empty()) return failWith(err, v, Error::Text("--key EXT_PEM is needed"), Code::Usage);
  auto pem = file::Read(keyPath);
  if (!pem.ok()) return failWith(err, v, pem.error(), Code::Failed);
  auto id = IdentityOf(*pem);
  if (!id.ok()) return failWith(err, v, id.error().Prefixed(keyPath + ": "), Code::Failed);
  out << "ZORVENT_EXTENSION_ID=" << id->id << '\n'
      << "ZORVENT_IDENTITY_FRAGMENT=" << id->fragment << '\n'
      << "manifest.json \"key\": " << id->key << '\n';
  return 0;
}

int init(const Verb& v, const Args& a, std::ostream& out, std::ostream& err) {
  const std::string dir = a.rest[0];
  Settings s{.BaseURL = a.one("base-url"), .DownloadHost = a.one("download-host")};
  s.TeamID = a.one("team-id");
  if (s.BaseURL.empty() || s.DownloadHost.empty()) {
    return failWith(err, v, Error::Text("--base-url and --download-host are needed"), Code::Usage);
  }
  // What the maker typed is checked before any key is made.
  Settings typed = s;
  typed.Keys = {base64::Encode(std::string(32, '\0'))};
  typed.ExtensionID = std::string(32, 'a');
  typed.IdentityFragment = std::string(46, 'A');
  if (auto r = CheckSettings(typed); !r.ok()) return failWith(err, v, r.error(), Code::Usage);
  const std::string settingsPath = path::Join({dir, "settings.cmake"});
  if (file::Exists(settingsPath)) {
    return failWith(err, v, Error::Text(settingsPath + " already exists (never overwritten)"),
                    Code::Failed);
  }
  if (auto r = file::MkdirAll(dir, 0700); !r.ok()) return failWith(err, v, r.error(), Code::Failed);

  Identity id;
  if (const std::string mine = a.one("extension-key"); !mine.empty()) {
    auto pem = file::Read(mine);
    if (!pem.ok()) return failWith(err, v, pem.error(), Code::Failed);
    auto got = IdentityOf(*pem);
    if (!got.ok()) return failWith(err, v, got.error().Prefixed(mine + ": "), Code::Failed);
    id = *got;
    out << "read " << mine << " (the extension's key)\n";
  } else {
    const std::string made = path::Join({dir, "extension-key.pem"});
    auto got = MakeExtensionKey(made);
    if (!got.ok()) return failWith(err, v, got.error(), Code::Failed);
    id = *got;
    out << "wrote " << made << " (the extension's key: keep it, it fixes the extension's ID)\n";
  }
  struct Wanted {
    std::string path, what;
  };
  std::vector<Wanted> keys{
      {path::Join({dir, "release-key.pem"}), "the release key: keep it private and backed up"}};
  if (const std::string offline = a.one("offline-key"); !offline.empty()) {
    keys.push_back({offline, "the offline key for rotation: keep it off this machine"});
  }
  for (const Wanted& k : keys) {
    auto key = SigningKey::Generate();
    if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
    if (auto w = key->WriteNew(k.path); !w.ok()) return failWith(err, v, w.error(), Code::Failed);
    s.Keys.push_back(key->PublicText());
    out << "wrote " << k.path << " (" << k.what << ")\n";
  }
  s.ExtensionID = id.id;
  s.IdentityFragment = id.fragment;
  if (auto r = CheckSettings(s); !r.ok()) return failWith(err, v, r.error(), Code::Failed);
  const std::string content = SettingsFile(s);
  if (auto w = file::ReplaceAtomic(settingsPath, [&] { return content; }); !w.ok()) {
    return failWith(err, v, w.error(), Code::Failed);
  }
  out << "wrote " << settingsPath << " (the build settings)\n"
      << "manifest.json \"key\": " << id.key << '\n'
      << "next: put that \"key\" line into the extension's manifest.json, then\n"
      << "  make dist SETTINGS=" << settingsPath << '\n';
  return 0;
}

int publishSite(const Verb& v, const Args& a, const Env& env, std::ostream& out,
                std::ostream& err) {
  const std::string site = a.one("site"), to = a.one("to");
  const bool plan = a.flags.count("plan") != 0;
  if (site.empty() || (to.empty() == !plan)) {
    return failWith(err, v, Error::Text("--site and one of --to or --plan are needed"),
                    Code::Usage);
  }
  const std::vector<std::string> keys = env.Keys.empty() ? consts::Keys() : env.Keys;
  auto margin = marginOf(a);
  if (!margin.ok()) return failWith(err, v, margin.error(), Code::Usage);
  auto steps = PublishOrder(site, keys);
  if (!steps.ok()) return failWith(err, v, steps.error(), codeOf(steps.error()));
  const SiteRules rules{
      .now = env.Now(), .margin = *margin, .replaceNewer = a.flags.count("replace-newer") != 0};
  if (auto r = CheckSite(site, plan ? std::string() : to, rules); !r.ok()) {
    return failWith(err, v, r.error(), codeOf(r.error()));
  }
  if (plan) {
    out << PlanText(*steps);
    return 0;
  }
  if (auto r = PublishTo(*steps, site, to, out); !r.ok()) {
    return failWith(err, v, r.error(), Code::Failed);
  }
  return 0;
}

int check(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err) {
  std::string origin = a.one("base-url");
  if (origin.empty()) origin = std::string(consts::BaseURL());
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  const std::string named = a.one("base-url").empty() ? "ZORVENT_BASE_URL " : "--base-url ";
  if (auto where = AllowedURL(named + origin, origin + "/downloads/latest.json"); !where.ok()) {
    return failWith(err, v, where.error(), codeOf(where.error()));
  }
  file::TempFolder scratch("zorvent-release-");
  if (scratch.path().empty()) {
    return failWith(err, v, Error::Text("no temporary folder"), Code::Failed);
  }
  auto client = env.NewClient ? env.NewClient() : manifest::NewClient();
  const std::vector<std::string> keys = env.Keys.empty() ? consts::Keys() : env.Keys;
  const UpdaterDoc updaterDoc =
      a.flags.count("require-updater") != 0 ? UpdaterDoc::Required : UpdaterDoc::Optional;
  return ExitStatus(
      Check(Context(), *client, origin, {keys}, scratch.path(), env.Now(), out, updaterDoc));
}

}  // namespace

int Main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err, Env env) {
  if (!env.Now) env.Now = [] { return std::chrono::system_clock::now(); };
  if (argv.empty() || argv[0] == "--help" || argv[0] == "-h" || argv[0] == "help") {
    (argv.empty() ? err : out) << usageText();
    return argv.empty() ? ExitStatus(Code::Usage) : 0;
  }
  const Verb* verb = nullptr;
  for (const Verb& v : kVerbs) {
    if (argv[0] == v.name) verb = &v;
  }
  if (verb == nullptr) {
    err << kTool << ": unknown verb " << argv[0] << '\n' << usageText();
    return ExitStatus(Code::Usage);
  }
  const Verb& v = *verb;
  auto parsed = parse(v, std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (!parsed.ok()) {
    err << kTool << ' ' << v.name << ": " << parsed.error().text() << '\n'
        << "usage: " << kTool << ' ' << v.usage << '\n';
    return ExitStatus(Code::Usage);
  }
  const Args& a = *parsed;
  if (a.help) {
    out << "usage: " << kTool << ' ' << v.usage << "\n\n" << v.help << '\n';
    return 0;
  }
  const std::string name = v.name;
  if (name == "init") return init(v, a, out, err);
  if (name == "publish") return publishSite(v, a, env, out, err);
  if (name == "keygen") return keygen(v, a, out, err);
  if (name == "pubkey") {
    auto key = SigningKey::Load(a.rest[0], env.Getenv);
    if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
    out << key->PublicText() << '\n';
    return 0;
  }
  if (name == "sign") return sign(v, a, env, out, err);
  if (name == "verify") return verify(v, a, out, err);
  if (name == "extension") return extension(v, a, env, out, err);
  if (name == "updater") return updater(v, a, env, out, err);
  if (name == "extension-id") return extensionID(v, a, out, err);
  return check(v, a, env, out, err);
}

}  // namespace zorvent::release
