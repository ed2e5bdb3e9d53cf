#include "release/reload.h"

#include "base/file.h"
#include "base/path.h"

namespace zorvent::release {

// Checks every 5 seconds while the service worker runs, and keeps it running
// by calling an extension function each time (a worker the browser stops as
// idle would miss an update until its next event); the alarm, at the
// browser's shortest period, wakes a worker that was stopped anyway. A reload
// needs both of the folder's files to name the new version: the updater
// writes its status file once every file is in place, and a folder changed
// by other hands (the status file left behind) is never reloaded in a loop.
std::string ReloadHelper() {
  return R"JS(// zorvent-reload.js: written by zorvent-release init. It makes the running
// browser take the version Zorvent Updater put into this extension's folder
// (an update or a rollback) within seconds. Add to the service worker:
//   importScripts("zorvent-reload.js");   (a module worker: import "./zorvent-reload.js";)
// and "alarms" to "permissions" in manifest.json. The browser must have
// developer mode on (chrome://extensions): without it, a reloaded unpacked
// extension may be left switched off.
(() => {
  const everyMs = 5000;
  const running = chrome.runtime.getManifest().version;
  let reloading = false;

  async function versionIn(file, field) {
    try {
      const r = await fetch(chrome.runtime.getURL(file), { cache: "no-store" });
      if (!r.ok) return "";
      const v = (await r.json())[field];
      return typeof v === "string" ? v : "";
    } catch (e) {
      return "";  // missing, or being replaced: the next check sees it
    }
  }

  async function check() {
    if (reloading) return;
    const written = await versionIn("zorvent-updater.json", "extVersion");
    if (written === "" || written === running) return;
    if ((await versionIn("manifest.json", "version")) !== written) return;
    reloading = true;
    chrome.runtime.reload();
  }

  setInterval(() => {
    chrome.runtime.getPlatformInfo(() => {});
    check();
  }, everyMs);
  if (chrome.alarms) {
    chrome.alarms.create("zorvent-reload", { periodInMinutes: 0.5 });
    chrome.alarms.onAlarm.addListener((a) => {
      if (a.name === "zorvent-reload") check();
    });
  }
  check();
})();
)JS";
}

std::string ReloadHelperLines() {
  return "  in the service worker (background.js):  importScripts(\"zorvent-reload.js\");\n"
         "    (a module service worker:             import \"./zorvent-reload.js\";)\n"
         "  in manifest.json:                       \"permissions\": [\"alarms\"]\n"
         "  and developer mode on in chrome://extensions, as for every unpacked extension\n";
}

Result<void> WriteReloadHelper(const std::string& dir, std::ostream& out) {
  const std::string p = path::Join({dir, kReloadHelperFile});
  if (file::Exists(p)) return Error::Text(p + " already exists (never overwritten)");
  const std::string js = ReloadHelper();
  ZV_TRY(file::ReplaceAtomic(
      p, [&js] { return js; }, 0644));
  out << "wrote " << p
      << " (the reload helper: copy it into the extension's folder, beside manifest.json)\n"
      << "add for it:\n"
      << ReloadHelperLines();
  return Ok();
}

}  // namespace zorvent::release
