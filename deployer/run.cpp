// rcdeploy: reads the agent key and the proxy settings, chooses the deployment
// identifier by edition, writes the installer command as the only line of
// lmi.bat in the deployment folder and starts it hidden, without waiting.
#include "deployer/run.h"

#include <vector>

#include "deployer/runstate.h"
#include "support/failure.h"
#include "support/text.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/process.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/system.h"

namespace zuvoze::deployer {

namespace {

const char kQ = '"';

// A failure after the log exists: one entry, and the run ends (false).
bool stop(const std::string& description) {
  WriteLog("ERR :" + description);
  return false;
}

// What a value that enters lmi.bat or the command that starts it must be.
enum class Form {
  Path,         // a path; empty where a missing path's short form is empty
  Host,         // a host name or address
  OptionalNumber,  // decimal digits, or nothing
};

// Such a value, with the name the refusal gives it.
struct BatchValue {
  const char* name;
  std::string text;
  Form form;
};

bool hasItsForm(const BatchValue& v) {
  switch (v.form) {
    case Form::Path: return v.text.empty() || plat::isCommandLinePath(v.text);
    case Form::Host: return plat::isHostNameOrAddress(v.text);
    case Form::OptionalNumber: return v.text.empty() || plat::isDecimalNumber(v.text);
  }
  return false;
}

// Why a value of that form was refused.
std::string refusalOf(const BatchValue& v) {
  std::string why;
  switch (v.form) {
    case Form::Path:
      why = "a path may hold blanks and parentheses, but none of & | < > ^ % \" ` $ ; ! and no "
            "control character or line break";
      break;
    case Form::Host:
      why = "it is not a host name or address (letters, digits, . - _ : [ ] and no blank)";
      break;
    case Form::OptionalNumber:
      why = "it is not a number (decimal digits only)";
      break;
  }
  return "Refused " + std::string(v.name) + ": " + why + ", so lmi.bat is not written and not started.";
}

}  // namespace

RunState& run() {
  static RunState state;
  return state;
}

void resetRunState() {
  RunState& r = run();
  r.log.forget();
  r.installationPath.clear();
  r.siteId.clear();
}

void WriteLog(const std::string& message) { run().log.entry(message); }

std::string fncErrorDescription(uint32_t code) {
  return support::systemText(code, "Error " + std::to_string(code) + ".");
}

bool fncGetRegString(plat::RegKey key, const std::string& name, std::string* value) {
  value->clear();
  uint32_t type = 0;
  uint32_t size = 0;
  if (plat::regQueryValue(key, name, &type, &size) != plat::kOk) return false;
  if (type != plat::kRegSz) return true;  // another type reads as empty text
  std::string data(size + 1, '\0');
  uint32_t got = size;
  uint32_t rc = plat::regGetValue(key, name, &type, data.data(), &got);
  if (rc == plat::kErrMoreData) {  // grew between the two calls
    data.assign(got + 1, '\0');
    rc = plat::regGetValue(key, name, &type, data.data(), &got);
  }
  if (rc != plat::kOk) return false;
  if (type != plat::kRegSz) return true;
  data.resize(got < data.size() ? got : data.size());
  *value = support::trimNull(data);
  return true;
}

std::string fncReadINI(const std::string& section, const std::string& key, const std::string& file) {
  char buf[255];
  uint32_t n = plat::getPrivateProfileString(section.c_str(), key.c_str(), "", buf, sizeof buf, file);
  return std::string(buf, n < sizeof buf ? n : sizeof buf - 1);
}

std::string GetShortpath(const std::string& path) { return plat::shortPath(path); }

std::string fncProxyOptions(const std::string& address, const std::string& port) {
  if (support::trim(address).empty()) return "";
  return " proxyenabled=1 proxyserver=" + address + " proxyport=" + port;
}

std::string fncProgramFilesE() {
  std::string folder = plat::getEnv("Programfiles");
  if (!folder.empty()) folder[0] = 'E';
  return folder;
}

std::string fncInstallerCommand(const CommandParts& p) {
  const bool k = p.edition == kEditionK;
  const bool b = p.edition == kEditionB;
  if (!k && !b) return "";
  const bool port = !p.port.empty();
  // The one row that names the package as built rather than by its short form.
  const std::string& package = (b && port) ? p.package : p.shortPackage;

  std::string c = p.installer + " /quiet /i " + kQ + package + kQ;
  if (p.specialSite) c += std::string(" INSTALLDIR=") + kQ + p.shortInstallDir + kQ;
  if (k) {
    c += port ? kKPort : (p.specialSite ? kKWide : kKPlain);
  } else if (port) {
    c += p.specialSite ? kBWidePort : kBPort;
  } else {
    c += p.specialSite ? kBWide : kBPlain;
  }
  if (port) c += p.port;
  c += " REBOOT=ReallySuppress";
  c += p.proxy;
  return c;
}

namespace {

// The run once the log is open: arguments, lmi.bat, proxy, install folder,
// command, start. False when it ended at a failure (logged).
bool subDeploy(const std::string& argumentText) {
  RunState& r = run();

  std::string system = plat::systemFolder();
  if (system.size() > 254) system.clear();  // does not fit the 255-character buffer
  const std::string msiexec = system + "\\msiexec.exe";
  WriteLog("MSG :" + msiexec);
  CommandParts parts;
  parts.installer = GetShortpath(msiexec);

  const std::vector<std::string> args = support::splitAt(argumentText, ',');
  const std::string& folder = args[0];
  WriteLog("MSG :" + folder);
  const std::string shortFolder = GetShortpath(folder);
  parts.package = shortFolder + kPackage;
  parts.shortPackage = GetShortpath(parts.package);
  WriteLog("MSG :" + std::string(1, kQ) + parts.package + kQ);
  if (args.size() < 2) {
    return stop("The command line holds no edition code: expected deployment folder, edition code "
                "and an optional port value, separated by commas.");
  }
  parts.edition = args[1];
  WriteLog("MSG :" + parts.edition);
  if (args.size() == 3) {
    parts.port = args[2];
    WriteLog("MSG :" + parts.port);
  }

  plat::TextStream batch;
  const std::string batchPath = folder + kBatchName;
  if (uint32_t rc = batch.open(batchPath, plat::TextStream::Mode::CreateOverwrite)) {
    return stop(fncErrorDescription(rc));
  }

  WriteLog("MSG : Getting sProxyIP and sProxyPort from VelkMobile.ini.");
  const std::string ini = r.installationPath + kMobileIni;
  const std::string proxyIp = fncReadINI("ProxySettings", "ProxyIP", ini);
  const std::string proxyPort = fncReadINI("ProxySettings", "ProxyPort", ini);
  WriteLog("MSG : Getting sProxyIP " + proxyIp + " and sProxyPort " + proxyPort +
           " from VelkMobile.ini.");
  parts.proxy = fncProxyOptions(proxyIp, proxyPort);

  const std::string programFilesE = fncProgramFilesE();
  parts.specialSite = r.siteId == kSpecialSite && !programFilesE.empty() &&
                      plat::folderExists(programFilesE);
  if (parts.specialSite) {
    WriteLog("MSG : Path exists " + programFilesE);
    const std::string hostFolder = programFilesE + "\\LogMeIn";
    if (!plat::folderExists(hostFolder)) {
      WriteLog("MSG : Logmein Folder not  exists ,creating same" + hostFolder);
      if (uint32_t rc = plat::createFolder(hostFolder)) return stop(fncErrorDescription(rc));
    }
    parts.shortInstallDir = GetShortpath(hostFolder + "\\");
  }

  const std::string command = fncInstallerCommand(parts);
  const std::string line = command + " /L*V " + kQ + r.installationPath + kInstallerLog + kQ;
  const std::string start = kQ + shortFolder + kBatchName + kQ;

  // Every value is checked against its form before it goes into the batch
  // file or the command that starts it: one that holds anything a command
  // interpreter acts on (a separator, a redirection, a variable, a quote that
  // ends the quoted part, a line break), or a blank that would add installer
  // properties of its author's choosing, leaves lmi.bat empty and unstarted.
  std::vector<BatchValue> values = {{"the deployment folder", folder, Form::Path},
                                    {"the deployment folder", shortFolder, Form::Path},
                                    {"InstallationPath", r.installationPath, Form::Path}};
  if (!command.empty()) {
    values.push_back({"the installer path", parts.installer, Form::Path});
    values.push_back({"the package path", parts.package, Form::Path});
    values.push_back({"the package path", parts.shortPackage, Form::Path});
    values.push_back({"the port value", parts.port, Form::OptionalNumber});
    if (!parts.proxy.empty()) {
      values.push_back({"ProxyIP", proxyIp, Form::Host});
      values.push_back({"ProxyPort", proxyPort, Form::OptionalNumber});
    }
    if (parts.specialSite) values.push_back({"the install folder", parts.shortInstallDir, Form::Path});
  }
  for (const BatchValue& v : values) {
    if (!hasItsForm(v)) {
      batch.close();
      return stop(refusalOf(v));
    }
  }

  uint32_t rc = batch.write(line + "\r\n");
  batch.close();
  if (rc != 0) return stop(fncErrorDescription(rc));

  rc = plat::startHidden(start);
  if (rc != 0) return stop(fncErrorDescription(rc));
  return true;
}

}  // namespace

int Main(const std::string& argumentText) {
  RunState& r = run();
  plat::RegKey key = 0;
  if (plat::regOpenKey(plat::hklm(), kAgentKey, plat::RegAccess::Full, plat::RegView::Default,
                       &key) != plat::kOk ||
      key == 0) {
    return 1;
  }
  std::string install;
  std::string site;
  bool found = fncGetRegString(key, "InstallationPath", &install);
  install = support::trim(install);
  if (found && !install.empty()) found = fncGetRegString(key, "SITEID", &site);
  plat::regCloseKey(key);
  if (!found) return 1;
  if (install.empty() || install.back() != '\\') install += '\\';
  r.installationPath = install;
  r.siteId = support::trim(site);

  if (r.log.open(r.installationPath + kLogName, plat::TextStream::Mode::CreateOverwrite) != 0) {
    return 1;
  }
  WriteLog("MSG : Application Started.");
  bool done = false;
  try {
    done = subDeploy(argumentText);  // a failure is logged where it happened
  } catch (const std::exception& e) {
    WriteLog(std::string("ERR :") + e.what());
  }
  r.log.close();
  return done ? 0 : 1;
}

}  // namespace zuvoze::deployer
