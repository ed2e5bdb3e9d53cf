/*
 * Turns one command line of the maker's tool into one verb's run and its exit status. Main wraps
 * both output streams so that English text is shown in the maker's language line by line; run
 * finds the verb's row in the table, parse sorts the remaining words by that row, and the row's
 * handler gets them together with the environment. Verbs that write a manifest meet in publish,
 * which signs before it writes, and those that put a site live meet in putLive, which checks
 * before it copies. revert goes through both, in that order.
 */
#include "release/cli.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <streambuf>

#include "apply/version.h"
#include "base/base64.h"
#include "base/code.h"
#include "base/file.h"
#include "base/need.h"
#include "base/path.h"
#include "base/text.h"
#include "consts/consts.h"
#include "manifest/manifest.h"
#include "release/check.h"
#include "release/files.h"
#include "release/keys.h"
#include "release/keys_cli.h"
#include "release/keysets.h"
#include "release/listdelta.h"
#include "release/make.h"
#include "release/publish.h"
#include "release/reload.h"
#include "release/revert.h"
#include "release/settings.h"
#include "state/answer.h"
#include "state/channel.h"
#include "ui/lang.h"
#include "ui/toolkit.h"

namespace zorvent::release {
namespace {

constexpr const char* kTool = "zorvent-release";

// Named ahead because Call refers to both, while Verb holds a Handler whose function takes a Call.
struct Verb;
struct Args;

// What a verb's run may reach, handed to every handler alike.
struct Call {
  // References only: the objects belong to run and its callers, so a handler must not keep a Call
  // beyond its own return.
  const Verb& verb;
  const Args& args;
  const Env& env;
  std::ostream& out;
  std::ostream& err;
};

// A verb's run. It has no default, so a row of the table without one does
// not compile.
class Handler {
 public:
  using Fn = int (*)(const Call&);
  Handler() = delete;
  // Any function or captureless lambda of that form; the table names them.
  template <class F>
  // NOLINTNEXTLINE(google-explicit-constructor)
  Handler(F fn) : fn_(fn) {}
  int operator()(const Call& c) const { return fn_(c); }

 private:
  // A plain function pointer, so a lambda that captures does not convert to it; whatever a run
  // needs has to come through Call.
  Fn fn_;
};

// run matches the name exactly and parse reads the flags and the argument counts. usage is printed
// as it stands, while help is a key that is looked up in the maker's language.
struct Verb {
  const char* name;
  Handler run;
  const char* usage;
  const char* help;
  // parse refuses no repeated flag: it keeps the values in order, and the handler decides by
  // reading them with one(), the last, or all(), the whole list.
  std::set<std::string> valueFlags;  // flags that take a value; "notes" and "asset" repeat
  // Both bounds are inclusive, and neither is applied when help is asked for.
  std::size_t minArgs, maxArgs;      // positional arguments
  // Last in the struct, so that a row without switches can leave it out and get an empty set.
  std::set<std::string> switches;    // flags that take no value
};

// The verbs' runs, below the table.
int init(const Verb& v, const Args& a, std::ostream& out, std::ostream& err);
int keygen(const Verb& v, const Args& a, std::ostream& out, std::ostream& err);
// This one and keysVerb take the Call itself, so the table names them directly; the others are
// reached through a lambda that unpacks it.
int pubkey(const Call& c);
int sign(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err);
int verify(const Verb& v, const Args& a, std::ostream& out, std::ostream& err);
int extension(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err);
int updater(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err);
int extensionID(const Verb& v, const Args& a, std::ostream& out, std::ostream& err);
int publishSite(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err);
int keysVerb(const Call& c);
int revert(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err);
int check(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err);

// Every verb, one row each: its name, its run, its usage and help, and the
// flags and arguments it takes.
const Verb kVerbs[] = {
    {"init",
     [](const Call& c) { return init(c.verb, c.args, c.out, c.err); },
     "init FOLDER --base-url URL --download-host HOST [--extension-key PEM] "
     "[--offline-key FILE] [--team-id ID] [--updater-version V]",
     "help.init",
     {"base-url", "download-host", "extension-key", "offline-key", "team-id", "updater-version"},
     1,
     1},
    {"keygen",
     [](const Call& c) { return keygen(c.verb, c.args, c.out, c.err); },
     "keygen --out FILE",
     "help.keygen",
     {"out"},
     0,
     0},
    {"pubkey", pubkey, "pubkey FILE", "help.pubkey", {}, 1, 1},
    {"sign",
     [](const Call& c) { return sign(c.verb, c.args, c.env, c.out, c.err); },
     "sign [--key FILE] DOC",
     "help.sign",
     {"key"},
     1,
     1},
    {"verify",
     [](const Call& c) { return verify(c.verb, c.args, c.out, c.err); },
     "verify --pubkey BASE64 DOC [SIG]",
     "help.verify",
     {"pubkey"},
     1,
     2},
    {"extension",
     [](const Call& c) { return extension(c.verb, c.args, c.env, c.out, c.err); },
     "extension [--key FILE] --archive ZIP --url URL [--out DIR] [--notes TEXT]...\n"
     "          [--expires DURATION|TIME [--expiry-margin DURATION]] [--rollout PERCENT[,DAYS]]\n"
     "          [--files-url URL] [--channel NAME]",
     "help.extension",
     {"key", "archive", "url", "out", "notes", "expires", "rollout", "files-url", "expiry-margin",
      "channel"},
     0,
     0},
    {"updater",
     [](const Call& c) { return updater(c.verb, c.args, c.env, c.out, c.err); },
     "updater [--key FILE]... --version V --asset KEY=PATH,URL... [--out DIR] [--notes TEXT]...\n"
     "        [--expires DURATION|TIME [--expiry-margin DURATION]]",
     "help.updater",
     {"key", "version", "asset", "out", "notes", "expires", "expiry-margin"},
     0,
     0},
    {"extension-id",
     [](const Call& c) { return extensionID(c.verb, c.args, c.out, c.err); },
     "extension-id --key EXT_PEM",
     "help.extension-id",
     {"key"},
     0,
     0},
    {"publish",
     [](const Call& c) { return publishSite(c.verb, c.args, c.env, c.out, c.err); },
     "publish --site DIR (--to FOLDER | --plan) [--replace-newer] [--expiry-margin DURATION]",
     "help.publish",
     {"site", "to", "expiry-margin"},
     0,
     0,
     {"plan", "replace-newer"}},
    {"keys",
     keysVerb,
     "keys show [--site DIR] | keys next --site DIR --key FILE... [--root KEY]...\n"
     "          [--release KEY]... [--updater KEY]... [--revoke KEY]... [--threshold ROLE=N]...\n"
     "          | keys sign --key FILE... DOC",
     "help.keys",
     {"site", "key", "root", "release", "updater", "revoke", "threshold"},
     1,
     2},
    {"revert",
     [](const Call& c) { return revert(c.verb, c.args, c.env, c.out, c.err); },
     "revert [--key FILE] --archive OLD_ZIP --url URL --to FOLDER [--version V] [--out DIR]\n"
     "       [--notes TEXT]... [--files-url URL] [--expires DURATION|TIME [--expiry-margin "
     "DURATION]]",
     "help.revert",
     {"key", "archive", "url", "to", "version", "out", "notes", "files-url", "expires",
      "expiry-margin"},
     0,
     0},
    {"check",
     [](const Call& c) { return check(c.verb, c.args, c.env, c.out, c.err); },
     "check [--base-url URL] [--require-updater]",
     "help.check",
     {"base-url"},
     0,
     0,
     {"require-updater"}},
};

// Built from the table, so a new row shows up here without further work. A usage text of several
// lines brings its own indentation.
std::string usageText() {
  std::string s = ui::Tool("usage") + "\n";
  for (const Verb& v : kVerbs) s += fmt::format("  {} {}\n", kTool, v.usage);
  return s + ui::Tool("usageMore") + "\n";
}

// A stream that shows each line it is given in the maker's language.
class SaidBuf final : public std::streambuf {
 public:
  // Keeps a reference to the target stream, which must outlive this buffer because the destructor
  // may still write to it.
  SaidBuf(std::ostream& to, ui::Lang lang) : to_(to), lang_(lang) {}
  // A copy would hold the same unfinished line and show it a second time when destroyed.
  SaidBuf(const SaidBuf&) = delete;
  SaidBuf& operator=(const SaidBuf&) = delete;
  // Shows a last line that never got its newline.
  ~SaidBuf() override { flushLine(); }

 protected:
  // No put area is ever set, so single characters arrive here too. An eof argument carries no
  // character; it is answered with not_eof because returning eof would tell the stream that the
  // write failed.
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    line_ += traits_type::to_char_type(c);
    if (c == '\n') flushLine();
    return c;
  }
  // Goes character by character so that a newline inside the text still ends a line: "ab\ncd"
  // shows "ab\n" at once and keeps "cd" for later.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
    return n;
  }
  // A flush in the middle of a line sends what is there, so ui::Said then gets the line in two
  // pieces. Code that writes to these streams should flush only after a newline if the line is to
  // be translated as a whole.
  int sync() override {
    flushLine();
    return 0;
  }

 private:
  void flushLine() {
    if (line_.empty()) return;
    to_ << ui::Said(lang_, line_) << std::flush;
    line_.clear();
  }
  std::ostream& to_;
  ui::Lang lang_;
  // The line so far, including its newline once that has come, since flushLine passes it on
  // unchanged in length.
  std::string line_;
};

struct Args {
  // A name is present only with at least one value, which is what lets one() call back(). A switch
  // is stored with an empty string, so its presence has to be asked with count, not with one().
  std::map<std::string, std::vector<std::string>> flags;
  std::vector<std::string> rest;
  bool help = false;

  // The last value wins: "--out a --out b" gives "b". An absent flag and one given an empty value
  // look the same here.
  std::string one(const std::string& name) const {
    auto it = flags.find(name);
    return it == flags.end() ? std::string() : it->second.back();
  }
  // Returns a reference in both cases, hence the static empty list for an absent flag. The
  // reference to a present one is good as long as this Args lives.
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
    // Everything after a bare "--" is positional, so a file whose name begins with a dash can
    // still be given. With nothing after it the copied range is empty.
    if (s == "--") {
      a.rest.insert(a.rest.end(), argv.begin() + std::ptrdiff_t(i + 1), argv.end());
      break;
    }
    // A lone "-" and an empty word count as positional arguments too.
    if (s.size() < 2 || s[0] != '-') {
      a.rest.push_back(s);
      continue;
    }
    std::string name = s.substr(s[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    // Splits at the first "=" only, so the value may hold more of them: "--asset=k=p,u" gives the
    // name "asset" and the value "k=p,u".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Accepted for every verb without being in its row. Parsing goes on, so an unknown flag is
    // still an error beside --help.
    if (name == "help" || name == "h") {
      a.help = true;
      continue;
    }
    // A switch written with "=" does not match here and falls through to the unknown flag error,
    // so "--plan=yes" is refused rather than read as on.
    if (v.switches.count(name) != 0 && !value) {
      a.flags[name].push_back("");
      continue;
    }
    if (v.valueFlags.count(name) == 0) {
      return Error::Text(ui::Tool("unknownFlag", {name}));
    }
    if (!value) {
      if (i + 1 >= argv.size()) return Error::Text(ui::Tool("flagValue", {name}));
      // The next word is taken whatever it looks like, even with a leading dash, and skipped by
      // the loop: "--notes -x" makes "-x" the note.
      value = argv[++i];
    }
    a.flags[name].push_back(*value);
  }
  // Skipped for help, so that "verify --help" works without a document. Handlers rely on this
  // check when they index rest directly.
  if (!a.help && (a.rest.size() < v.minArgs || a.rest.size() > v.maxArgs)) {
    return Error::Text(ui::Tool("argCount", {v.usage}));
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
// Under a key set (newest above version 1) the pair must first pass the
// updater's check of that set.
Result<void> publish(const std::vector<const SigningKey*>& keys, const std::string& dir,
                     const std::string& name, const std::string& document,
                     const manifest::HeldSet& newest, const std::vector<std::string>& builtIn,
                     std::ostream& out) {
  // Made over the very string that is written below. Any change to the document after this point
  // would leave a signature that does not match it.
  const std::string sig = SignatureFile(keys, document);
  // Comes before the first write, so a refused pair leaves whatever is in dir as it was.
  if (newest.set.version > 1) ZV_TRY(CheckManifest(name, document, sig, newest, builtIn));
  ZV_TRY(file::MkdirAll(dir, 0755));
  const std::string docPath = path::Join({dir, name});
  // The two files are replaced one after the other, not as a pair: when the second step fails, the
  // new document is already in place, and the caller gets the error.
  ZV_TRY(file::ReplaceAtomic(docPath, [&] { return document; }));
  ZV_TRY(file::ReplaceAtomic(docPath + ".sig", [&] { return sig; }));
  out << ui::Tool("wroteTwo", {docPath, docPath + ".sig"}) << '\n';
  return Ok();
}

// A refusal of what the flags ask for is a usage error, one users would
// refuse too a verification failure.
Code usageUnless(const Error& e) {
  return e.is(Kind::Verify) ? Code::Verify : Code::Usage;
}

// The margin a document's expiry must keep from now.
Result<std::chrono::seconds> marginOf(const Args& a) {
  // An empty value counts as no flag, and the margin is then kExpiryMargin seconds.
  const std::string wanted = a.one("expiry-margin");
  if (wanted.empty()) return std::chrono::seconds(kExpiryMargin);
  return MarginOf(wanted);
}

std::string outDir(const Args& a) {
  const std::string d = a.one("out");
  return d.empty() ? "." : d;
}

// Where extension writes latest.json: DIR, or DIR/channels/NAME for
// --channel NAME (stable is DIR itself).
Result<std::string> channelDir(const Args& a) {
  // Asks for the flag's presence, not its value, so that an empty "--channel=" reaches the name
  // check instead of quietly meaning stable.
  if (a.flags.count("channel") == 0) return outDir(a);
  const std::string name = a.one("channel");
  if (!state::ValidChannel(name)) {
    return Error::Text("--channel " + text::Quote(name) +
                       ": a channel is named by 1 to 32 of a-z, 0-9 and -, beginning and ending "
                       "with a letter or a digit");
  }
  // "--out site --channel beta" gives site/channels/beta, while "--channel stable" gives site.
  // Only the manifest moves: the files folder and the key sets are still looked for under site.
  if (name == state::kStableChannel) return outDir(a);
  return path::Join({outDir(a), "channels", name});
}

// The public half is printed only after WriteNew has succeeded, so a key that was shown also has
// its file. It is the only line on out, which lets a script capture it.
int keygen(const Verb& v, const Args& a, std::ostream& out, std::ostream& err) {
  const std::string dest = a.one("out");
  if (dest.empty()) {
    return failWith(err, v, Error::Text(ui::Tool("needed", {"--out FILE"})), Code::Usage);
  }
  auto key = SigningKey::Generate();
  if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
  if (auto w = key->WriteNew(dest); !w.ok()) return failWith(err, v, w.error(), Code::Failed);
  out << key->PublicText() << '\n';
  return 0;
}

// Signs the bytes exactly as they are on disk, without parsing them, and puts the result beside
// the document. Editing the document afterwards, even its white space, calls for signing again.
int sign(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err) {
  auto key = SigningKey::Load(a.one("key"), env.Getenv);
  if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
  // The verb's row demands exactly one argument, so rest[0] exists.
  const std::string doc = a.rest[0];
  auto content = file::Read(doc);
  if (!content.ok()) return failWith(err, v, content.error(), Code::Failed);
  const std::string sig = key->SignatureFile(*content);
  if (auto w = file::ReplaceAtomic(doc + ".sig", [&] { return sig; }); !w.ok()) {
    return failWith(err, v, w.error(), Code::Failed);
  }
  out << ui::Tool("wrote", {doc + ".sig"}) << '\n';
  return 0;
}

// Tells three failures apart by exit status: a malformed key is a usage error, an unreadable file
// a plain failure, and a signature that does not hold a verification failure.
int verify(const Verb& v, const Args& a, std::ostream& out, std::ostream& err) {
  auto key = base64::Decode(a.one("pubkey"));
  // The length is that of the decoded bytes, not of the text. A missing --pubkey ends here as
  // well.
  if (!key || key->size() != 32) {
    return failWith(err, v, Error::Text(ui::Tool("notPubkey")), Code::Usage);
  }
  const std::string doc = a.rest[0];
  const std::string sigPath = a.rest.size() > 1 ? a.rest[1] : doc + ".sig";
  auto content = file::Read(doc);
  if (!content.ok()) return failWith(err, v, content.error(), Code::Failed);
  auto sig = file::Read(sigPath);
  if (!sig.ok()) return failWith(err, v, sig.error(), Code::Failed);
  // One signature, or one of several a line: the key's is enough here.
  manifest::KeySet one;
  // Fills only the release role, which is the one CheckSigned is asked about below.
  one.release = {{*key}, 1};
  if (auto r = manifest::CheckSigned(doc, one, manifest::Role::Release, *content, *sig, {});
      !r.ok()) {
    return failWith(err, v, r.error(), Code::Verify);
  }
  out << ui::Tool("docOK", {doc}) << '\n';
  return 0;
}

// The expiry the flags ask for, empty without --expires; refused when it is
// in the past or nearer than the margin. A malformed flag is a usage error.
Result<std::string> expiryOf(const Args& a, const Env& env, std::string_view doc) {
  const std::string wanted = a.one("expires");
  // Read before the test for --expires, so a malformed --expiry-margin is reported even when no
  // expiry was asked for.
  auto margin = marginOf(a);
  if (!margin.ok()) return margin.error();
  if (wanted.empty()) return std::string();
  const std::string expires = ZV_TRY(ExpiryOf(wanted, env.Now()));
  // The flag is named along with the document, so that a refusal reads "latest.json (--expires
  // ...)" and points to what has to be changed.
  ZV_TRY(
      CheckValidity(std::string(doc) + " (--expires " + wanted + ")", expires, env.Now(), *margin));
  return expires;
}

// latest.json and its signature (and the files, with --files-url) for the
// archive published at url, into --out.
int makeRelease(const Verb& v, const Args& a, const Env& env, const std::string& archive,
                const std::string& url, const std::vector<std::string>& notes, std::ostream& out,
                std::ostream& err) {
  // Flags and the key are settled before the archive is read, so that a wrong channel name or a
  // key that cannot be loaded stops the run before it has written anything to --out.
  auto manifestDir = channelDir(a);
  if (!manifestDir.ok()) return failWith(err, v, manifestDir.error(), Code::Usage);
  auto key = SigningKey::Load(a.one("key"), env.Getenv);
  if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
  // DescribeArchive and PublishFiles both work inside this folder, so it has to live for the whole
  // function. An empty path means that it could not be made.
  file::TempFolder scratch("zorvent-release-");
  if (scratch.path().empty()) {
    return failWith(err, v, Error::Text(ui::Tool("noTemp")), Code::Failed);
  }
  auto rel = DescribeArchive(archive, url, notes, env.Now(), scratch.path());
  if (!rel.ok()) return failWith(err, v, rel.error(), codeOf(rel.error()));
  // The expiry stays in scope in the else branch. It is assigned even when empty, which is what a
  // run without --expires gives.
  if (auto expiry = expiryOf(a, env, "latest.json"); !expiry.ok()) {
    return failWith(err, v, expiry.error(), usageUnless(expiry.error()));
  } else {
    rel->Expires = *expiry;
  }
  // PERCENT[,DAYS] is parsed as a whole: "10,7" asks for 10 percent and 7 days. Without the flag
  // the field stays as DescribeArchive left it.
  if (const std::string wanted = a.one("rollout"); !wanted.empty()) {
    auto plan = RolloutOf(wanted, env.Now());
    if (!plan.ok()) return failWith(err, v, plan.error(), Code::Usage);
    rel->Rollout = *plan;
  }
  // The files go to DIR/files for every channel, so channels share one folder and only their
  // manifests are apart.
  if (const std::string filesURL = a.one("files-url"); !filesURL.empty()) {
    auto list = PublishFiles(archive, filesURL, path::Join({outDir(a), "files"}),
                             path::Join({scratch.path(), "files"}));
    if (!list.ok()) return failWith(err, v, list.error(), codeOf(list.error()));
    rel->FileList = *list;
    // The list also against the lists before it, from the release this one
    // replaces in the same place.
    const std::string filesDir = path::Join({outDir(a), "files"});
    // Must happen before publish below replaces this latest.json, or the earlier release's list
    // could no longer be found through it. A first release has none: the read fails and
    // EarlierLists gets an empty text.
    auto previous = file::Read(path::Join({*manifestDir, "latest.json"}));
    auto deltas = PublishDeltas(filesDir, list->Sha256,
                                EarlierLists(previous.ok() ? *previous : "", filesDir));
    if (!deltas.ok()) return failWith(err, v, deltas.error(), codeOf(deltas.error()));
    rel->ListDeltas = *deltas;
    out << ui::Tool("wroteList", {filesDir, list->URL}) << '\n';
  }
  const std::vector<std::string>& builtIn = env.Keys;
  // Looks in DIR itself, also for a channel. This comes after the files are written, so a failure
  // here can leave new files behind but leaves the manifest untouched.
  auto newest = SiteNewest(outDir(a), builtIn);
  if (!newest.ok()) return failWith(err, v, newest.error(), Code::Verify);
  // Has to be set before EncodeExt runs, because the signature covers the encoded document.
  rel->Keys = PointerTo(*newest);
  // The manifest is written last, when the files and deltas it names are already in place.
  if (auto w =
          publish({&*key}, *manifestDir, "latest.json", EncodeExt(*rel), *newest, builtIn, out);
      !w.ok()) {
    return failWith(err, v, w.error(), codeOf(w.error()));
  }
  out << ui::Tool("released", {rel->Version, std::to_string(rel->Size), rel->Sha256}) << '\n'
      << ui::Tool("archiveFirst", {url, outDir(a)}) << '\n';
  return 0;
}

// Every --key given signs the same updater.json. Keys and expiry are settled before the builds are
// described, and the document is written only when all of that has succeeded.
int updater(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err) {
  std::vector<AssetFile> assets;
  for (const std::string& wanted : a.all("asset")) {
    // The comma is searched from the "=" on, so the path ends at the first comma after it and the
    // URL may hold further ones. In "k=p,u" eq is 1 and comma is 3: the key is "k", the path takes
    // 3 - 1 - 1 = 1 character, "p", and the URL is "u".
    const auto eq = wanted.find('='), comma = wanted.find(',', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || comma == std::string::npos) {
      return failWith(err, v, Error::Text(ui::Tool("notAsset", {wanted})), Code::Usage);
    }
    assets.push_back(
        {wanted.substr(0, eq), wanted.substr(eq + 1, comma - eq - 1), wanted.substr(comma + 1)});
  }
  std::vector<SigningKey> keys;
  // Without --key the list is one empty path, the same thing the verbs with a single key pass to
  // Load.
  for (const std::string& p : a.all("key").empty() ? std::vector<std::string>{""} : a.all("key")) {
    auto key = SigningKey::Load(p, env.Getenv);
    if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
    keys.push_back(std::move(*key));
  }
  file::TempFolder scratch("zorvent-release-");
  if (scratch.path().empty()) {
    return failWith(err, v, Error::Text(ui::Tool("noTemp")), Code::Failed);
  }
  auto expiry = expiryOf(a, env, "updater.json");
  if (!expiry.ok()) return failWith(err, v, expiry.error(), usageUnless(expiry.error()));
  auto rel = DescribeBuilds(a.one("version"), assets, a.all("notes"), env.Now(), scratch.path());
  if (!rel.ok()) return failWith(err, v, rel.error(), codeOf(rel.error()));
  rel->Expires = *expiry;
  const std::vector<std::string>& builtIn = env.Keys;
  auto newest = SiteNewest(outDir(a), builtIn);
  if (!newest.ok()) return failWith(err, v, newest.error(), Code::Verify);
  rel->Keys = PointerTo(*newest);
  // Points into keys, so it is filled only after the last push_back: a growing vector moves its
  // elements and would leave earlier pointers dangling.
  std::vector<const SigningKey*> signers;
  for (const SigningKey& k : keys) signers.push_back(&k);
  if (auto w =
          publish(signers, outDir(a), "updater.json", EncodeUpdater(*rel), *newest, builtIn, out);
      !w.ok()) {
    return failWith(err, v, w.error(), codeOf(w.error()));
  }
  return 0;
}

// Writes no file: it prints two settings values and the "key" entry for the extension's
// manifest.json, all derived from the same PEM.
int extensionID(const Verb& v, const Args& a, std::ostream& out, std::ostream& err) {
  const std::string keyPath = a.one("key");
  if (keyPath.empty()) {
    return failWith(err, v, Error::Text(ui::Tool("needed", {"--key EXT_PEM"})), Code::Usage);
  }
  auto pem = file::Read(keyPath);
  if (!pem.ok()) return failWith(err, v, pem.error(), Code::Failed);
  auto id = IdentityOf(*pem);
  // IdentityOf sees only the content, so the path is added to its error here.
  if (!id.ok()) return failWith(err, v, id.error().Prefixed(keyPath + ": "), Code::Failed);
  out << "ZORVENT_EXTENSION_ID=" << id->id << '\n'
      << "ZORVENT_IDENTITY_FRAGMENT=" << id->fragment << '\n'
      << "manifest.json \"key\": " << id->key << '\n';
  return 0;
}

// The order keeps a refused run harmless: flags are checked first, then files that already exist,
// and only then are the folder, the keys and the settings made. The settings come after the keys
// because they hold the public halves. A failure further down leaves the keys made so far on disk.
int init(const Verb& v, const Args& a, std::ostream& out, std::ostream& err) {
  const std::string dir = a.rest[0];
  Settings s{.BaseURL = a.one("base-url"), .DownloadHost = a.one("download-host")};
  s.TeamID = a.one("team-id");
  s.Version = a.one("updater-version");
  if (s.Version.empty()) s.Version = std::string(consts::Version());
  if (s.BaseURL.empty() || s.DownloadHost.empty()) {
    return failWith(err, v, Error::Text(ui::Tool("neededBoth", {"--base-url", "--download-host"})),
                    Code::Usage);
  }
  // What the maker typed is checked before any key is made.
  Settings typed = s;
  // Fields whose content comes from keys made further down are filled on the copy alone.
  // CheckSettings can then judge the whole, while s.Keys stays empty for the loop that appends the
  // public halves.
  typed.Keys = {base64::Encode(std::string(32, '\0'))};
  typed.ExtensionID = std::string(32, 'a');
  typed.IdentityFragment = std::string(46, 'A');
  if (auto r = CheckSettings(typed); !r.ok()) return failWith(err, v, r.error(), Code::Usage);
  const std::string settingsPath = path::Join({dir, "settings.cmake"});
  // Both files are looked for before anything is made, so a second init in the same folder stops
  // here without touching its keys.
  for (const std::string& made : {settingsPath, path::Join({dir, kReloadHelperFile})}) {
    if (file::Exists(made)) {
      return failWith(err, v, Error::Text(ui::Tool("exists", {made})), Code::Failed);
    }
  }
  // Private keys are written into this folder, hence a mode that lets only its owner in.
  if (auto r = file::MkdirAll(dir, 0700); !r.ok()) return failWith(err, v, r.error(), Code::Failed);

  Identity id;
  // A key the maker already has is only read: it stays where it is and no copy goes into the
  // folder.
  if (const std::string mine = a.one("extension-key"); !mine.empty()) {
    auto pem = file::Read(mine);
    if (!pem.ok()) return failWith(err, v, pem.error(), Code::Failed);
    auto got = IdentityOf(*pem);
    if (!got.ok()) return failWith(err, v, got.error().Prefixed(mine + ": "), Code::Failed);
    id = *got;
    out << ui::Tool("readExtKey", {mine}) << '\n';
  } else {
    const std::string made = path::Join({dir, "extension-key.pem"});
    auto got = MakeExtensionKey(made);
    if (!got.ok()) return failWith(err, v, got.error(), Code::Failed);
    id = *got;
    out << ui::Tool("wroteWhat", {made, ui::Tool("extKeyKept")}) << '\n';
  }
  struct Wanted {
    std::string path, what;
  };
  // The release key comes first and the offline key, if asked for, second; the settings list their
  // public halves in the same order. The offline path is used as given, not placed under the
  // folder.
  std::vector<Wanted> keys{{path::Join({dir, "release-key.pem"}), ui::Tool("releaseKeyKept")}};
  if (const std::string offline = a.one("offline-key"); !offline.empty()) {
    keys.push_back({offline, ui::Tool("offlineKeyKept")});
  }
  for (const Wanted& k : keys) {
    auto key = SigningKey::Generate();
    if (!key.ok()) return failWith(err, v, key.error(), Code::Failed);
    if (auto w = key->WriteNew(k.path); !w.ok()) return failWith(err, v, w.error(), Code::Failed);
    s.Keys.push_back(key->PublicText());
    out << ui::Tool("wroteWhat", {k.path, k.what}) << '\n';
  }
  s.ExtensionID = id.id;
  s.IdentityFragment = id.fragment;
  // Checked again now that the identity and the public keys are real, and before the settings file
  // is written.
  if (auto r = CheckSettings(s); !r.ok()) return failWith(err, v, r.error(), Code::Failed);
  const std::string content = SettingsFile(s);
  if (auto w = file::ReplaceAtomic(settingsPath, [&] { return content; }); !w.ok()) {
    return failWith(err, v, w.error(), Code::Failed);
  }
  if (auto w = WriteReloadHelper(dir, out); !w.ok()) {
    return failWith(err, v, w.error(), Code::Failed);
  }
  // Printed only after every file is in place, so seeing the next step means that init is
  // complete.
  out << ui::Tool("wroteWhat", {settingsPath, ui::Tool("settingsKept")}) << '\n'
      << "manifest.json \"key\": " << id.key << '\n'
      << ui::Tool("initNext") << '\n'
      << "  make dist SETTINGS=" << settingsPath << '\n';
  return 0;
}

// Checks only that the two needed flags are there. The work is in makeRelease, which revert shares
// with an archive and notes of its own.
int extension(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err) {
  const std::string archive = a.one("archive"), url = a.one("url");
  if (archive.empty() || url.empty()) {
    return failWith(err, v, Error::Text(ui::Tool("neededBoth", {"--archive", "--url"})),
                    Code::Usage);
  }
  return makeRelease(v, a, env, archive, url, a.all("notes"), out, err);
}

// Puts site live in to (or prints the plan), once it passes every check.
int putLive(const Verb& v, const Args& a, const Env& env, const std::string& site,
            const std::string& to, bool plan, std::ostream& out, std::ostream& err) {
  const std::vector<std::string>& keys = env.Keys;
  auto margin = marginOf(a);
  if (!margin.ok()) return failWith(err, v, margin.error(), Code::Usage);
  // Only reads and orders: up to PublishTo below nothing is written to the served folder.
  auto steps = PublishOrder(site, keys);
  if (!steps.ok()) return failWith(err, v, steps.error(), codeOf(steps.error()));
  const SiteRules rules{
      .now = env.Now(), .margin = *margin, .replaceNewer = a.flags.count("replace-newer") != 0};
  // A plan has no target to compare with, so an empty folder name is passed. revert has no
  // --replace-newer in its row, so its runs always come here with replaceNewer false.
  if (auto r = CheckSite(site, plan ? std::string() : to, rules); !r.ok()) {
    return failWith(err, v, r.error(), codeOf(r.error()));
  }
  // After the checks on purpose: a plan is shown only for a site that passes them.
  if (plan) {
    out << PlanText(*steps);
    return 0;
  }
  if (auto r = PublishTo(*steps, site, to, out); !r.ok()) {
    return failWith(err, v, r.error(), Code::Failed);
  }
  return 0;
}

int publishSite(const Verb& v, const Args& a, const Env& env, std::ostream& out,
                std::ostream& err) {
  const std::string site = a.one("site"), to = a.one("to");
  const bool plan = a.flags.count("plan") != 0;
  // True unless exactly one of --to and --plan is given. With neither it compares true with true,
  // with both false with false, and each is refused; with one of them the sides differ and the run
  // goes on.
  if (site.empty() || (to.empty() == !plan)) {
    return failWith(err, v, Error::Text(ui::Tool("neededSite")), Code::Usage);
  }
  return putLive(v, a, env, site, to, plan, out, err);
}

// The version live in the served folder, read as the updater reads it.
Result<std::string> liveExtVersion(const std::string& to) {
  const std::string doc = path::Join({to, "latest.json"});
  auto text = file::Read(doc);
  // Any failure to read counts as nothing live, and so does a document without a version below. A
  // document that cannot be decoded keeps its own error.
  if (!text.ok()) return Error::Text(ui::Tool("nothingLive", {doc}));
  manifest::ExtRelease live;
  ZV_TRY(manifest::Decode(*text, live));
  if (live.Version.empty()) return Error::Text(ui::Tool("nothingLive", {doc}));
  return live.Version;
}

// revert: an older release's content under a version above the live one,
// signed and put live, so that users of the live one move on to it.
int revert(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err) {
  // The served folder is only read until the last step. The older archive is rewritten under --out
  // with the new version, described and signed there like a normal release, and then put live with
  // the checks publish makes.
  const std::string old = a.one("archive"), url = a.one("url"), to = a.one("to");
  if (old.empty() || url.empty() || to.empty()) {
    return failWith(err, v, Error::Text(ui::Tool("neededRevert")), Code::Usage);
  }
  auto live = liveExtVersion(to);
  if (!live.ok()) return failWith(err, v, live.error(), Code::Failed);
  std::string version = a.one("version");
  if (version.empty()) {
    auto next = NextVersion(*live);
    if (!next.ok()) return failWith(err, v, next.error(), Code::Usage);
    version = *next;
  }
  // An equal version is refused as well, since the comparison then gives 0. The check also covers
  // a version that NextVersion chose.
  if (apply::CompareVersions(version, *live) <= 0) {
    return failWith(err, v, Error::Text(ui::Tool("notAbove", {version, *live})), Code::Usage);
  }
  auto where = AllowedURL("--url " + url, url);
  if (!where.ok()) return failWith(err, v, where.error(), codeOf(where.error()));
  // The place under --out is derived from the URL's path, so that the archive is found at that URL
  // once the folder is served.
  auto served = ServedPath(*where);
  if (!served.ok()) {
    return failWith(err, v, served.error().Prefixed("--url " + url + ": "), Code::Usage);
  }
  const std::string made = path::Join({outDir(a), *served});
  // An archive already at that place is never overwritten.
  if (file::Exists(made)) {
    return failWith(err, v, Error::Text(ui::Tool("exists", {made})), Code::Failed);
  }
  if (auto r = file::MkdirAll(path::Dir(made), 0755); !r.ok()) {
    return failWith(err, v, r.error(), Code::Failed);
  }
  auto was = Reversioned(old, made, version);
  // Whatever was written is removed again, because the check above would otherwise refuse the next
  // try at the same URL.
  if (!was.ok()) {
    (void)file::RemoveAll(made);
    return failWith(err, v, was.error(), codeOf(was.error()));
  }
  out << ui::Tool("reverted", {made, old, *was, version, *live}) << '\n';
  // A copy, because a default note naming the live and the older version is added when none was
  // given.
  std::vector<std::string> notes = a.all("notes");
  if (notes.empty()) notes.push_back(ui::Tool("revertNote", {*live, *was}));
  // Passes the rewritten archive, not the old one, so that size, digest and version describe what
  // will be served. A nonzero status returns before the served folder is changed.
  if (int code = makeRelease(v, a, env, made, url, notes, out, err); code != 0) return code;
  // The whole --out folder is taken as the site, not just the files made in this run.
  return putLive(v, a, env, outDir(a), to, false, out, err);
}

int check(const Verb& v, const Args& a, const Env& env, std::ostream& out, std::ostream& err) {
  std::string origin = a.one("base-url");
  if (origin.empty()) origin = std::string(consts::BaseURL());
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  // Names where the address came from, so that a refusal points to the flag or to the built-in
  // setting.
  const std::string named = a.one("base-url").empty() ? "ZORVENT_BASE_URL " : "--base-url ";
  // Judged with the manifest's path attached. Trailing slashes are gone by now, so the joined
  // address has a single one at the seam.
  if (auto where = AllowedURL(named + origin, origin + "/downloads/latest.json"); !where.ok()) {
    return failWith(err, v, where.error(), codeOf(where.error()));
  }
  file::TempFolder scratch("zorvent-release-");
  if (scratch.path().empty()) {
    return failWith(err, v, Error::Text(ui::Tool("noTemp")), Code::Failed);
  }
  // The caller may supply the client; without one the default client is made.
  auto client = env.NewClient ? env.NewClient() : manifest::NewClient();
  const std::vector<std::string>& keys = env.Keys;
  const UpdaterDoc updaterDoc =
      a.flags.count("require-updater") != 0 ? UpdaterDoc::Required : UpdaterDoc::Optional;
  // The chain first, from version 1: the manifests are then read under it.
  auto chain = CheckLiveChain(Context(), *client, origin, keys, out);
  // Printed to out in the same "item: reason" form as the lines of Check, since it is a finding
  // about the live site. The manifests are not looked at after it.
  if (!chain.ok()) {
    out << "keys.json: " << chain.error().text() << '\n';
    return ExitStatus(codeOf(chain.error()));
  }
  manifest::Trust trust;
  trust.keys = keys;
  trust.sleep = env.Sleep;
  return ExitStatus(
      Check(Context(), *client, origin, trust, scratch.path(), env.Now(), out, updaterDoc));
}

// Loads the private key named by the argument and prints the same text keygen printed when it was
// made.
int pubkey(const Call& c) {
  auto key = SigningKey::Load(c.args.rest[0], c.env.Getenv);
  if (!key.ok()) return failWith(c.err, c.verb, key.error(), Code::Failed);
  c.out << key->PublicText() << '\n';
  return 0;
}

// parse has only checked the flag names and that there are one or two positional words. Which of
// show, next or sign is meant, and which flags go with it, is left to KeysVerb.
int keysVerb(const Call& c) {
  return KeysVerb({c.args.rest, c.args.flags, c.env.Keys, c.env.Getenv}, c.out, c.err);
}

// One verb's run, its words composed in English.
int run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err, Env& env,
        ui::Lang lang) {
  // Asked-for help goes to out with status 0; a call without any words gets the same text on err
  // and the usage status, so that a script notices it.
  if (argv.empty() || argv[0] == "--help" || argv[0] == "-h" || argv[0] == "help") {
    (argv.empty() ? err : out) << usageText();
    return argv.empty() ? ExitStatus(Code::Usage) : 0;
  }
  const Verb* verb = nullptr;
  for (const Verb& v : kVerbs) {
    if (argv[0] == v.name) verb = &v;
  }
  if (verb == nullptr) {
    err << kTool << ": " << ui::Tool("unknownVerb", {argv[0]}) << '\n' << usageText();
    return ExitStatus(Code::Usage);
  }
  const Verb& v = *verb;
  // The verb's own name is dropped, so positions in rest count from the first word after it.
  auto parsed = parse(v, std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (!parsed.ok()) {
    err << kTool << ' ' << v.name << ": " << parsed.error().text() << '\n'
        << ui::Tool("usageVerb", {v.usage}) << '\n';
    return ExitStatus(Code::Usage);
  }
  const Args& a = *parsed;
  if (a.help) {
    // The help text is looked up in lang here, while the usage line is composed in English and
    // left to the stream to translate.
    out << ui::Tool("usageVerb", {v.usage}) << "\n\n" << ui::ToolIn(lang, v.help) << '\n';
    return 0;
  }
  // The Call made here refers to locals of this function, which outlive the handler's run.
  return v.run({v, a, env, out, err});
}

}  // namespace

int Main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err, Env env) {
  (void)Needed(env.Now, "release::Env::Now");
  // A language set by the caller wins over detection from the platform and the environment.
  const ui::Lang lang = env.Lang ? *env.Lang : ui::DetectLang(consts::OS(), env.Getenv);
  // Declared before the streams that use them, so they are destroyed after them; their destructors
  // then pass any unfinished line on to out and err, which belong to the caller.
  SaidBuf outBuf(out, lang), errBuf(err, lang);
  std::ostream saidOut(&outBuf), saidErr(&errBuf);
  return run(argv, saidOut, saidErr, env, lang);
}

}  // namespace zorvent::release
