// The registry on posix: a machine-wide store in one text file in the Windows
// registry export format ("Windows Registry Editor Version 5.00"), named by
// $ZUVOZE_REGISTRY (default /var/lib/zuvoze/registry.reg).
//
// Every call reads the store anew, so what another process wrote is seen at
// once. A change is made under an exclusive lock on "<store>.lock": the store is
// read again, changed, and replaced through the backend's one replacement
// (posix_util.h), so it keeps its owner and mode. A store that cannot be parsed is never
// written; every call then fails with 1015 and registryStoreError() names the
// file and line.
//
// The store keeps what it holds. It is read in its own encoding: UTF-16LE
// with its byte-order mark (as regedit exports), UTF-8 with its mark, or
// single-byte text in Windows-1252, the code page of this backend's ANSI
// calls; and every write keeps that encoding (a new store is single-byte).
// Key paths, value names and "name"="text" strings are held as Unicode text,
// so a string that the code page cannot represent survives a rewrite of the
// store unchanged, even though the ANSI calls read it with '?' in its place.
//
// Value data is given to the ANSI calls as they see it: a string value's
// bytes in the code page with their terminating NUL, a 32-bit value as 4
// little-endian bytes. Values that a plain "name"="text" line cannot carry
// exactly are written as hex(N): bytes. A key or value name that no line can
// carry (one holding a line break) is refused with 87.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "posix_util.h"
#include "zuvoze/platform/codepage.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/faults.h"
#include "zuvoze/platform/registry.h"

namespace zuvoze::plat {
namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
constexpr const char* kRoot = "HKEY_LOCAL_MACHINE";

struct Value {
  std::string name;  // UTF-8; "" is the default value (@)
  uint32_t type = kRegSz;
  std::string data;  // as the ANSI calls see it
  bool isText = false;  // a "name"="text" line, whose text (UTF-8) is kept as it is
  std::string text;
};

struct Key {
  std::string path;  // UTF-8, full path as written, e.g. HKEY_LOCAL_MACHINE\SOFTWARE\ZUVOZE
  std::vector<Value> values;
};

enum class Encoding { Ansi, Utf8, Utf16 };

struct Store {
  std::vector<Key> keys;  // in file order
  Encoding encoding = Encoding::Ansi;
};

// Names and texts between the ANSI calls and the store.
std::string ansiToUtf8(const std::string& ansi) {
  std::u16string wide;
  fromAnsi(ansi, &wide);
  return toUtf8(wide);
}

std::string utf8ToAnsi(const std::string& utf8) {
  std::u16string wide;
  if (!fromUtf8(utf8, &wide)) return utf8;
  return toAnsi(wide);
}

// A name that a key line or a quoted value name can carry: no line break
// (and no NUL, which ends the ANSI calls' names anyway).
bool nameFitsALine(const std::string& name) {
  return name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The upper case of a character of the Latin letters the code page holds, as
// the registry compares names (other characters compare as they are).
char16_t upperOf(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A: pairs of upper and lower case, but for a few.
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (oddUpper ? (c % 2 == 0) : (c % 2 == 1)) return static_cast<char16_t>(c - 1);
  }
  return c;
}

// Names (UTF-8) compared without regard to letter case.
bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::u16string wa, wb;
  if (!fromUtf8(a, &wa) || !fromUtf8(b, &wb) || wa.size() != wb.size()) return false;
  for (size_t i = 0; i < wa.size(); ++i) {
    if (upperOf(wa[i]) != upperOf(wb[i])) return false;
  }
  return true;
}

Key* findKey(Store& s, const std::string& path) {
  for (Key& k : s.keys) {
    if (equalsNoCase(k.path, path)) return &k;
  }
  return nullptr;
}

// Keys that every Windows machine has, whether or not the store names them.
bool alwaysPresent(const std::string& path) {
  return equalsNoCase(path, kRoot) || equalsNoCase(path, std::string(kRoot) + "\\SOFTWARE") ||
         equalsNoCase(path, std::string(kRoot) + "\\SOFTWARE\\Wow6432Node");
}

Value* findValue(Key& k, const std::string& name) {
  for (Value& v : k.values) {
    if (equalsNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

std::string storePath() {
  const char* p = std::getenv("ZUVOZE_REGISTRY");
  return (p != nullptr && *p != '\0') ? p : "/var/lib/zuvoze/registry.reg";
}

std::mutex g_errorMutex;
std::string g_storeError;
std::string g_reportedError;

uint32_t corrupt(const std::string& file, int line, const std::string& why) {
  std::string text = file + ":" + std::to_string(line) + ": " + why;
  std::lock_guard<std::mutex> lock(g_errorMutex);
  g_storeError = text;
  if (g_reportedError != text) {
    std::fprintf(stderr, "registry store error: %s\n", text.c_str());
    g_reportedError = text;
  }
  setLastError(kErrRegistryCorrupt);
  return kErrRegistryCorrupt;
}

// ---- parsing ---------------------------------------------------------------

// The store's text as UTF-8, from whatever encoding it is in; 0 or the code of
// a store that cannot be decoded.
uint32_t decode(const std::string& file, const std::string& raw, std::string* text,
                Encoding* encoding) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(raw[i]); };
  if (raw.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    *encoding = Encoding::Utf16;
    if (raw.size() % 2 != 0) return corrupt(file, 1, "a UTF-16 store holds an odd number of bytes");
    std::u16string wide;
    int line = 1;
    for (size_t i = 2; i + 1 < raw.size(); i += 2) {
      char16_t c = static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
      if (c == u'\n') ++line;
      wide += c;
    }
    // Surrogates must come in pairs.
    line = 1;
    for (size_t i = 0; i < wide.size(); ++i) {
      if (wide[i] == u'\n') ++line;
      const bool high = wide[i] >= 0xD800 && wide[i] <= 0xDBFF;
      const bool low = wide[i] >= 0xDC00 && wide[i] <= 0xDFFF;
      if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        ++i;
      } else if (high || low) {
        return corrupt(file, line, "not valid UTF-16 (a lone surrogate)");
      }
    }
    *text = toUtf8(wide);
    return kOk;
  }
  if (raw.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF)
    return corrupt(file, 1, "a big-endian UTF-16 store is not supported");
  if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    *encoding = Encoding::Utf8;
    std::u16string wide;
    if (!fromUtf8(raw.substr(3), &wide)) {
      // Name the first line that is not UTF-8.
      int line = 1;
      size_t start = 3;
      while (start <= raw.size()) {
        size_t end = raw.find('\n', start);
        std::string l = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!fromUtf8(l, &wide)) break;
        if (end == std::string::npos) break;
        ++line;
        start = end + 1;
      }
      return corrupt(file, line, "not valid UTF-8");
    }
    *text = raw.substr(3);
    return kOk;
  }
  *encoding = Encoding::Ansi;
  *text = ansiToUtf8(raw);
  return kOk;
}

// The store's UTF-8 text in its encoding, with its byte-order mark.
std::string encode(const std::string& text, Encoding encoding) {
  switch (encoding) {
    case Encoding::Ansi:
      return utf8ToAnsi(text);
    case Encoding::Utf8:
      return "\xEF\xBB\xBF" + text;
    case Encoding::Utf16: {
      std::u16string wide;
      fromUtf8(text, &wide);
      std::string out = "\xFF\xFE";
      out.reserve(2 + wide.size() * 2);
      for (char16_t c : wide) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
      }
      return out;
    }
  }
  return text;
}

bool parseHexBytes(const std::string& text, std::string* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
    if (i >= text.size()) break;
    if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    out->push_back(static_cast<char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
    if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t') return false;
  }
  return true;
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool parseQuoted(const std::string& s, size_t& pos, std::string* out) {
  out->clear();
  ++pos;
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '\\' && pos < s.size()) {
      out->push_back(s[pos++]);
    } else if (c == '"') {
      return true;
    } else {
      out->push_back(c);
    }
  }
  return false;
}

uint32_t parseStore(const std::string& file, const std::string& raw, Store* store) {
  std::string text;
  if (uint32_t rc = decode(file, raw, &text, &store->encoding)) return rc;
  std::vector<std::string> lines;
  {
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n') {
        lines.push_back(line);
        line.clear();
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        line += c;
      }
    }
    if (!line.empty()) lines.push_back(line);
  }
  bool headerSeen = false;
  Key* current = nullptr;
  for (size_t n = 0; n < lines.size(); ++n) {
    int lineNo = static_cast<int>(n) + 1;
    std::string line = lines[n];
    // Continuation lines of hex data end with a backslash.
    while (!line.empty() && line.back() == '\\' && n + 1 < lines.size() &&
           line.find("=hex") != std::string::npos) {
      line.pop_back();
      std::string next = lines[++n];
      size_t start = next.find_first_not_of(" \t");
      line += start == std::string::npos ? std::string() : next.substr(start);
    }
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';') continue;
    line = line.substr(first);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!headerSeen) {
      if (line != kHeader && line != "REGEDIT4")
        return corrupt(file, lineNo, "expected the header \"Windows Registry Editor Version 5.00\"");
      headerSeen = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return corrupt(file, lineNo, "a key line must end with ']'");
      std::string path = line.substr(1, line.size() - 2);
      if (path.empty() || path[0] == '-')
        return corrupt(file, lineNo, "key deletion entries are not supported in the store");
      current = findKey(*store, path);
      if (current == nullptr) {
        store->keys.push_back(Key{path, {}});
        current = &store->keys.back();
      }
      continue;
    }
    if (current == nullptr) return corrupt(file, lineNo, "a value line before any key line");
    Value v;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      if (!parseQuoted(line, pos, &v.name)) return corrupt(file, lineNo, "unterminated value name");
    } else {
      return corrupt(file, lineNo, "expected a value name in double quotes, or @");
    }
    if (pos >= line.size() || line[pos] != '=') return corrupt(file, lineNo, "expected '=' after the value name");
    std::string data = line.substr(pos + 1);
    if (!data.empty() && data[0] == '"') {
      size_t p = 0;
      std::string s;
      if (!parseQuoted(data, p, &s) || p != data.size())
        return corrupt(file, lineNo, "malformed string data");
      v.type = kRegSz;
      v.isText = true;
      v.text = s;
      v.data = utf8ToAnsi(s) + '\0';
    } else if (data.compare(0, 6, "dword:") == 0) {
      std::string digits = data.substr(6);
      if (digits.empty() || digits.size() > 8 ||
          digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return corrupt(file, lineNo, "malformed dword data");
      uint32_t d = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
      v.type = kRegDword;
      v.data.assign(reinterpret_cast<const char*>(&d), 4);
    } else if (data.compare(0, 4, "hex:") == 0) {
      v.type = kRegBinary;
      if (!parseHexBytes(data.substr(4), &v.data)) return corrupt(file, lineNo, "malformed hex data");
    } else if (data.compare(0, 4, "hex(") == 0) {
      size_t close = data.find("):");
      if (close == std::string::npos) return corrupt(file, lineNo, "malformed hex(type) data");
      std::string t = data.substr(4, close - 4);
      if (t.empty() || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return corrupt(file, lineNo, "malformed value type");
      v.type = static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 16));
      if (!parseHexBytes(data.substr(close + 2), &v.data)) return corrupt(file, lineNo, "malformed hex data");
    } else {
      return corrupt(file, lineNo, "unknown value data form");
    }
    if (Value* old = findValue(*current, v.name)) {
      *old = v;
    } else {
      current->values.push_back(v);
    }
  }
  return kOk;
}

// ---- writing ---------------------------------------------------------------

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string hexBytes(const std::string& data) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(data[i]));
    if (i > 0) out += ',';
    out += b;
  }
  return out;
}

// True when a string value's ANSI bytes fit a "name"="text" line exactly:
// one terminating NUL and no control character.
bool plainString(uint32_t type, const std::string& data) {
  if (type != kRegSz || data.empty() || data.back() != '\0') return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// A value as the ANSI calls set it.
Value valueOf(const std::string& name, uint32_t type, const std::string& bytes) {
  Value v{name, type, bytes, false, std::string()};
  if (plainString(type, bytes)) {
    v.isText = true;
    v.text = ansiToUtf8(bytes.substr(0, bytes.size() - 1));
  }
  return v;
}

std::string serialize(const Store& s) {
  std::string out = std::string(kHeader) + "\r\n";
  for (const Key& k : s.keys) {
    out += "\r\n[" + k.path + "]\r\n";
    for (const Value& v : k.values) {
      out += v.name.empty() ? std::string("@") : quote(v.name);
      out += '=';
      if (v.isText) {
        out += quote(v.text);
      } else if (v.type == kRegDword && v.data.size() == 4) {
        uint32_t d;
        std::memcpy(&d, v.data.data(), 4);
        char b[16];
        std::snprintf(b, sizeof b, "dword:%08x", d);
        out += b;
      } else if (v.type == kRegBinary) {
        out += "hex:" + hexBytes(v.data);
      } else {
        char b[16];
        std::snprintf(b, sizeof b, "hex(%x):", v.type);
        out += b + hexBytes(v.data);
      }
      out += "\r\n";
    }
  }
  return out;
}

// ---- store access ----------------------------------------------------------

uint32_t loadStore(const std::string& file, Store* store) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return kOk;  // no store yet: empty
  std::string raw;
  if (uint32_t rc = posix::readAll(file, &raw, nullptr)) return rc;
  return parseStore(file, raw, store);
}

void makeParents(const std::string& file) {
  for (size_t i = 1; i < file.size(); ++i) {
    if (file[i] == '/') ::mkdir(file.substr(0, i).c_str(), 0755);
  }
}

// Runs change on the store under the writers' lock and writes the result.
template <typename F>
uint32_t modifyStore(F change) {
  std::string file = storePath();
  makeParents(file);
  posix::FolderWriteLock lock;
  if (uint32_t rc = lock.acquire(file + ".lock", posix::lockWaitMs())) return rc;
  Store store;
  uint32_t rc = loadStore(file, &store);
  if (rc == kOk) rc = change(store);
  if (rc == kOk) {
    beforeMutation("registry", file);
    rc = posix::replaceFile(file, encode(serialize(store), store.encoding), nullptr,
                            posix::Flush::Yes);
  }
  lock.release();
  return rc;
}

bool storeWritable() {
  std::string file = storePath();
  if (::access(file.c_str(), F_OK) == 0) return ::access(file.c_str(), W_OK) == 0;
  std::string dir = file.substr(0, file.find_last_of('/') + 1);
  if (dir.empty()) dir = ".";
  // A folder that does not exist yet is created on the first write.
  return ::access(dir.c_str(), F_OK) != 0 || ::access(dir.c_str(), W_OK) == 0;
}

// ---- handles ---------------------------------------------------------------

struct OpenKey {
  std::string path;  // full path, view applied
  RegAccess access;
};

std::mutex g_handleMutex;
std::map<RegKey, OpenKey> g_handles;
RegKey g_nextHandle = 0x100;
constexpr RegKey kHklmHandle = 1;

bool pathOf(RegKey key, std::string* path, RegAccess* access) {
  if (key == kHklmHandle) {
    *path = kRoot;
    *access = RegAccess::Full;
    return true;
  }
  std::lock_guard<std::mutex> lock(g_handleMutex);
  auto it = g_handles.find(key);
  if (it == g_handles.end()) return false;
  *path = it->second.path;
  *access = it->second.access;
  return true;
}

// The full path of subkey below parent, in the chosen view: the 32-bit view of
// a key under SOFTWARE lives under SOFTWARE\Wow6432Node. The tools are 32-bit
// programs, so their default view is the 32-bit one, as on 64-bit Windows.
std::string childPath(const std::string& parent, const std::string& subkey, RegView view) {
  std::string sub = ansiToUtf8(subkey);
  while (!sub.empty() && sub.front() == '\\') sub.erase(0, 1);
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  std::string full = sub.empty() ? parent : parent + "\\" + sub;
  if (view == RegView::View32 || view == RegView::Default) {
    std::string prefix = std::string(kRoot) + "\\SOFTWARE";
    if (full.size() >= prefix.size() && equalsNoCase(full.substr(0, prefix.size()), prefix) &&
        (full.size() == prefix.size() || full[prefix.size()] == '\\')) {
      std::string rest = full.substr(prefix.size());
      if (!(rest.size() >= 12 && equalsNoCase(rest.substr(0, 12), "\\Wow6432Node")))
        full = full.substr(0, prefix.size()) + "\\Wow6432Node" + rest;
    }
  }
  return full;
}

RegKey newHandle(const std::string& path, RegAccess access) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  RegKey h = g_nextHandle++;
  g_handles[h] = OpenKey{path, access};
  return h;
}

uint32_t readValue(RegKey key, const std::string& name, Value* out) {
  std::string path;
  RegAccess access;
  if (!pathOf(key, &path, &access)) return posix::failCode(kErrInvalidHandle);
  Store store;
  if (uint32_t rc = loadStore(storePath(), &store)) return rc;
  Key* k = findKey(store, path);
  if (k == nullptr)  // deleted while open
    return posix::failCode(alwaysPresent(path) ? kErrFileNotFound : kErrKeyDeleted);
  Value* v = findValue(*k, ansiToUtf8(name));
  if (v == nullptr) return posix::failCode(kErrFileNotFound);
  *out = *v;
  return kOk;
}

}  // namespace

RegKey hklm() { return kHklmHandle; }

uint32_t regOpenKeyNative(RegKey parent, const std::string& subkey, RegAccess access,
                          RegView view, RegKey* out) {
  *out = 0;
  if (view == RegView::Both) return posix::failCode(kErrInvalidParameter);
  if (!subkey.empty() && subkey[0] == '\\') return posix::failCode(kErrBadPathname);
  std::string parentPath;
  RegAccess parentAccess;
  if (!pathOf(parent, &parentPath, &parentAccess)) return posix::failCode(kErrInvalidHandle);
  std::string file = storePath();
  if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), R_OK) != 0)
    return posix::failCode(kErrAccessDenied);
  if (access == RegAccess::Full && !storeWritable()) return posix::failCode(kErrAccessDenied);
  std::string path = childPath(parentPath, subkey, view);
  Store store;
  if (uint32_t rc = loadStore(file, &store)) return rc;
  if (findKey(store, path) == nullptr && !alwaysPresent(path))
    return posix::failCode(kErrFileNotFound);
  *out = newHandle(path, access);
  return kOk;
}

uint32_t regCreateKeyNative(RegKey parent, const std::string& subkey, RegView view, RegKey* out) {
  *out = 0;
  if (view == RegView::Both) return posix::failCode(kErrInvalidParameter);
  if (!subkey.empty() && subkey[0] == '\\') return posix::failCode(kErrBadPathname);
  if (!nameFitsALine(subkey)) return posix::failCode(kErrInvalidParameter);
  std::string parentPath;
  RegAccess parentAccess;
  if (!pathOf(parent, &parentPath, &parentAccess)) return posix::failCode(kErrInvalidHandle);
  if (!storeWritable()) return posix::failCode(kErrAccessDenied);
  std::string path = childPath(parentPath, subkey, view);
  uint32_t rc = modifyStore([&](Store& s) {
    // Create every missing level, parents first.
    size_t pos = 0;
    while (pos != std::string::npos) {
      pos = path.find('\\', pos + 1);
      std::string level = path.substr(0, pos);
      if (findKey(s, level) == nullptr) s.keys.push_back(Key{level, {}});
    }
    return kOk;
  });
  if (rc != kOk) return rc;
  *out = newHandle(path, RegAccess::Full);
  return kOk;
}

uint32_t regQueryValue(RegKey key, const std::string& name, uint32_t* type, uint32_t* size) {
  Value v;
  if (uint32_t rc = readValue(key, name, &v)) return rc;
  if (type != nullptr) *type = v.type;
  if (size != nullptr) *size = static_cast<uint32_t>(v.data.size());
  return kOk;
}

uint32_t regGetValue(RegKey key, const std::string& name, uint32_t* type, void* data,
                     uint32_t* size) {
  Value v;
  if (uint32_t rc = readValue(key, name, &v)) return rc;
  if (type != nullptr) *type = v.type;
  uint32_t needed = static_cast<uint32_t>(v.data.size());
  if (size == nullptr) return data == nullptr ? kOk : posix::failCode(kErrInvalidParameter);
  if (data == nullptr) {
    *size = needed;
    return kOk;
  }
  if (*size < needed) {
    *size = needed;
    return posix::failCode(kErrMoreData);
  }
  std::memcpy(data, v.data.data(), needed);
  *size = needed;
  return kOk;
}

uint32_t regSetValueNative(RegKey key, const std::string& name, uint32_t type, const void* data,
                           uint32_t size) {
  std::string path;
  RegAccess access;
  if (!pathOf(key, &path, &access)) return posix::failCode(kErrInvalidHandle);
  if (access != RegAccess::Full) return posix::failCode(kErrAccessDenied);
  if (!nameFitsALine(name)) return posix::failCode(kErrInvalidParameter);
  std::string bytes(static_cast<const char*>(data), size);
  const std::string wideName = ansiToUtf8(name);
  return modifyStore([&](Store& s) -> uint32_t {
    Key* k = findKey(s, path);
    if (k == nullptr && alwaysPresent(path)) {
      s.keys.push_back(Key{path, {}});
      k = &s.keys.back();
    }
    if (k == nullptr) return posix::failCode(kErrKeyDeleted);
    if (Value* v = findValue(*k, wideName)) {
      *v = valueOf(v->name, type, bytes);  // the name keeps its letter case
    } else {
      k->values.push_back(valueOf(wideName, type, bytes));
    }
    return kOk;
  });
}

uint32_t regDeleteValue(RegKey key, const std::string& name) {
  std::string path;
  RegAccess access;
  if (!pathOf(key, &path, &access)) return posix::failCode(kErrInvalidHandle);
  if (access != RegAccess::Full) return posix::failCode(kErrAccessDenied);
  const std::string wideName = ansiToUtf8(name);
  return modifyStore([&](Store& s) -> uint32_t {
    Key* k = findKey(s, path);
    if (k == nullptr) return posix::failCode(kErrFileNotFound);
    for (size_t i = 0; i < k->values.size(); ++i) {
      if (equalsNoCase(k->values[i].name, wideName)) {
        k->values.erase(k->values.begin() + static_cast<long>(i));
        return kOk;
      }
    }
    return posix::failCode(kErrFileNotFound);
  });
}

uint32_t regDeleteTree(RegKey parent, const std::string& subkey, RegView view) {
  if (view == RegView::Both) return posix::failCode(kErrInvalidParameter);
  std::string parentPath;
  RegAccess access;
  if (!pathOf(parent, &parentPath, &access)) return posix::failCode(kErrInvalidHandle);
  if (!storeWritable()) return posix::failCode(kErrAccessDenied);
  std::string path = childPath(parentPath, subkey, view);
  return modifyStore([&](Store& s) -> uint32_t {
    size_t before = s.keys.size();
    std::vector<Key> kept;
    for (Key& k : s.keys) {
      const bool below = k.path.size() > path.size() && k.path[path.size()] == '\\' &&
                         equalsNoCase(k.path.substr(0, path.size()), path);
      if (below || equalsNoCase(k.path, path)) continue;
      kept.push_back(std::move(k));
    }
    s.keys.swap(kept);
    return s.keys.size() == before ? posix::failCode(kErrFileNotFound) : kOk;
  });
}

void regCloseKeyNative(RegKey key) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  g_handles.erase(key);
}

std::string registryStoreError() {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  return g_storeError;
}

}  // namespace zuvoze::plat
