// The profile (INI) functions on posix: our own engine with the observable rules
// of the Windows calls.
//
// Reading: a line is a section header when its first non-blank character is
// "[" (the name runs to the first "]" or to the end of the line), a comment when
// it is ";", otherwise a key line split at its first "=" (a line without "=" is
// listed by the section read but is no key). Blanks are space, tab and vertical
// tab; they are trimmed around names and values, and one pair of equal quotes
// around a value is removed. Lines before the first header belong to no section.
// Only the first of several sections (or keys) of the same name is searched.
// CR LF, LF and CR all end a line. A file that starts with FF FE is UTF-16LE and
// is read and written as such; any other file is single-byte text (a UTF-8 mark
// is ordinary bytes).
//
// Writing edits the file in place: every line that the change does not touch
// keeps its bytes (blank lines, comments, line ends, spacing, bytes before the
// first header). New lines end with CR LF. The new content replaces the file
// through the backend's one replacement (posix_util.h): a private temporary
// file beside it, given the owner and mode of the file it replaces and renamed
// over it, so the target holds the old or the new content at every instant; a
// file this process may not write is refused. A change that only adds lines at
// the end of a file whose content the engine knows (a new section, a new key of
// the last section) is appended to the file in one write instead, so that
// building a file section by section costs what the sections cost, not the
// file each time: a reader at the very instant of that write, or a process
// killed during it, can see the old content followed by part of the new lines;
// a write that fails half way is cut back to the old content. Writers to the
// same folder take an exclusive lock on the folder while they read, change and
// replace the file, so two processes writing at once never lose each other's
// change.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "posix_util.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/faults.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/platform/system.h"

namespace zuvoze::plat {
namespace {

using posix::fail;
using posix::failCode;

// ---------------------------------------------------------------------------
// Characters

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

// Letter case as the system's single-byte code page (Windows-1252) folds it.
struct FoldTable {
  unsigned char map[256];
  FoldTable() {
    for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i);
    for (int c = 'A'; c <= 'Z'; ++c) map[c] = static_cast<unsigned char>(c + 32);
    for (int c = 0xC0; c <= 0xDE; ++c) {
      if (c != 0xD7) map[c] = static_cast<unsigned char>(c + 32);
    }
    map[0x8A] = 0x9A;
    map[0x8C] = 0x9C;
    map[0x8E] = 0x9E;
    map[0x9F] = 0xFF;
  }
};
const FoldTable kFold;

std::string folded(const char* p, size_t n) {
  std::string s(p, n);
  for (char& c : s) c = static_cast<char>(kFold.map[static_cast<unsigned char>(c)]);
  return s;
}
std::string folded(const std::string& s) { return folded(s.data(), s.size()); }

bool equalNoCase(const char* a, size_t an, const std::string& foldedB) {
  if (an != foldedB.size()) return false;
  for (size_t i = 0; i < an; ++i) {
    if (static_cast<char>(kFold.map[static_cast<unsigned char>(a[i])]) != foldedB[i]) return false;
  }
  return true;
}

// Parameters lose their surrounding spaces only (a tab stays part of the name).
std::string stripSpaces(const char* s) {
  std::string t(s);
  size_t b = t.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = t.find_last_not_of(' ');
  return t.substr(b, e - b + 1);
}

// Windows-1252 bytes 0x80-0x9F and the characters they stand for (UTF-16 files).
const uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char narrowOf(uint16_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == u) return static_cast<char>(0x80 + i);
  }
  return '?';
}

uint16_t wideOf(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  if (b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80];
  return b;
}

// ---------------------------------------------------------------------------
// The parsed file

enum class Kind : uint8_t { Blank, Comment, Section, Key, NoEq };

struct Line {
  size_t begin = 0;  // first character (offsets into Parsed::text())
  size_t end = 0;    // after the last character, before the line end
  size_t next = 0;   // start of the next line (end when the line has no end)
  Kind kind = Kind::Blank;
  size_t nameBegin = 0, nameEnd = 0;  // section name or key, trimmed
  size_t valueBegin = 0, valueEnd = 0;  // value of a key line, trimmed
};

struct Section {
  size_t header = 0;   // line index of the header
  size_t endLine = 0;  // line index of the next header, or the line count
};

struct Parsed {
  std::string raw;      // the file's bytes
  bool utf16 = false;   // raw starts with FF FE
  std::string decoded;  // UTF-16 files: one character per code unit
  std::vector<Line> lines;
  std::vector<Section> sections;
  std::unordered_map<std::string, size_t> firstSection;  // folded name -> index

  const std::string& text() const { return utf16 ? decoded : raw; }
  size_t rawOffset(size_t textOffset) const { return utf16 ? 2 + 2 * textOffset : textOffset; }
  std::string encode(const std::string& narrow) const {
    if (!utf16) return narrow;
    std::string out;
    out.reserve(narrow.size() * 2);
    for (char c : narrow) {
      uint16_t u = wideOf(c);
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    }
    return out;
  }
  std::string name(const Line& l) const { return text().substr(l.nameBegin, l.nameEnd - l.nameBegin); }
  std::string value(const Line& l) const {
    return text().substr(l.valueBegin, l.valueEnd - l.valueBegin);
  }
  // The first section of that name (folded), or npos.
  size_t findSection(const std::string& foldedName) const {
    auto it = firstSection.find(foldedName);
    return it == firstSection.end() ? std::string::npos : it->second;
  }
  // The first key line of that name (folded) in section s, or npos.
  size_t findKey(size_t s, const std::string& foldedKey) const {
    const std::string& t = text();
    for (size_t i = sections[s].header + 1; i < sections[s].endLine; ++i) {
      const Line& l = lines[i];
      if (l.kind == Kind::Key && equalNoCase(t.data() + l.nameBegin, l.nameEnd - l.nameBegin, foldedKey))
        return i;
    }
    return std::string::npos;
  }
};

void trimRange(const std::string& t, size_t* b, size_t* e) {
  while (*b < *e && isBlank(t[*b])) ++*b;
  while (*e > *b && isBlank(t[*e - 1])) --*e;
}

std::shared_ptr<Parsed> parse(std::string raw) {
  auto p = std::make_shared<Parsed>();
  p->raw.swap(raw);
  if (p->raw.size() >= 2 && static_cast<unsigned char>(p->raw[0]) == 0xFF &&
      static_cast<unsigned char>(p->raw[1]) == 0xFE) {
    p->utf16 = true;
    size_t units = (p->raw.size() - 2) / 2;
    p->decoded.resize(units);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(p->raw.data()) + 2;
    for (size_t i = 0; i < units; ++i) {
      p->decoded[i] = narrowOf(static_cast<uint16_t>(r[2 * i] | (r[2 * i + 1] << 8)));
    }
  }
  const std::string& t = p->text();
  const size_t size = t.size();
  size_t pos = 0;
  while (pos < size) {
    Line l;
    l.begin = pos;
    // The line ends at the first CR or LF.
    size_t e = pos;
    while (e < size && t[e] != '\n' && t[e] != '\r') ++e;
    l.end = e;
    if (e < size) {
      l.next = (t[e] == '\r' && e + 1 < size && t[e + 1] == '\n') ? e + 2 : e + 1;
    } else {
      l.next = e;
    }
    size_t q = l.begin;
    while (q < l.end && isBlank(t[q])) ++q;
    if (q == l.end) {
      l.kind = Kind::Blank;
    } else if (t[q] == '[') {
      l.kind = Kind::Section;
      size_t nb = q + 1;
      const void* close = std::memchr(t.data() + nb, ']', l.end - nb);
      size_t ne = close ? static_cast<size_t>(static_cast<const char*>(close) - t.data()) : l.end;
      trimRange(t, &nb, &ne);
      l.nameBegin = nb;
      l.nameEnd = ne;
    } else if (t[q] == ';') {
      l.kind = Kind::Comment;
    } else {
      const void* eq = std::memchr(t.data() + q, '=', l.end - q);
      if (eq != nullptr) {
        size_t at = static_cast<size_t>(static_cast<const char*>(eq) - t.data());
        l.kind = Kind::Key;
        size_t nb = q, ne = at, vb = at + 1, ve = l.end;
        trimRange(t, &nb, &ne);
        trimRange(t, &vb, &ve);
        l.nameBegin = nb;
        l.nameEnd = ne;
        l.valueBegin = vb;
        l.valueEnd = ve;
      } else {
        l.kind = Kind::NoEq;
        size_t nb = q, ne = l.end;
        trimRange(t, &nb, &ne);
        l.nameBegin = nb;
        l.nameEnd = ne;
      }
    }
    if (l.kind == Kind::Section) {
      if (!p->sections.empty()) p->sections.back().endLine = p->lines.size();
      Section s;
      s.header = p->lines.size();
      p->sections.push_back(s);
      p->firstSection.emplace(folded(t.data() + l.nameBegin, l.nameEnd - l.nameBegin),
                              p->sections.size() - 1);
    }
    p->lines.push_back(l);
    pos = l.next;
  }
  if (!p->sections.empty()) p->sections.back().endLine = p->lines.size();
  return p;
}

// ---------------------------------------------------------------------------
// Keeping a parse current
//
// After a change whose place is known (an edit of this engine, or bytes
// appended at the end), the new content is parsed only where it changed: the
// lines before the change are kept, the lines after it are kept with their
// offsets moved, and the lines in between are parsed anew. Single-byte files
// only, and only after the first section header (what comes before it, and
// UTF-16 files, are parsed whole).

void moveLine(Line* l, ptrdiff_t d) {
  auto m = [d](size_t* v) { *v = static_cast<size_t>(static_cast<ptrdiff_t>(*v) + d); };
  m(&l->begin);
  m(&l->end);
  m(&l->next);
  m(&l->nameBegin);
  m(&l->nameEnd);
  m(&l->valueBegin);
  m(&l->valueEnd);
}

// A byte-order mark at pos of t.
bool markAt(const std::string& t, size_t pos) {
  auto at = [&](size_t i) {
    return pos + i < t.size() ? static_cast<unsigned char>(t[pos + i]) : 0x100u;
  };
  return (at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF) ||
         (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF);
}

// p->raw has become the new content; p's lines and sections still describe
// the old one, oldText (of oldSize bytes; its first bytes may be p->raw's own,
// where they did not change). The change replaced [first, last) of the old
// text. False when the change is not one to follow this way: p must then be
// parsed whole.
bool advance(Parsed* p, const std::string& oldText, size_t oldSize, size_t first, size_t last) {
  const std::string& t = p->raw;
  if (p->utf16 || p->sections.empty() || first > last || last > oldSize || markAt(t, 0)) return false;
  std::vector<Line>& lines = p->lines;
  std::vector<Section>& secs = p->sections;
  const ptrdiff_t delta = static_cast<ptrdiff_t>(t.size()) - static_cast<ptrdiff_t>(oldSize);
  auto firstLineAfter = [&](size_t offset) {  // the first line that begins past offset
    return static_cast<size_t>(
        std::upper_bound(lines.begin(), lines.end(), offset,
                         [](size_t x, const Line& l) { return x < l.begin; }) -
        lines.begin());
  };
  // Parsed anew: from the line holding the character before the change (a CR
  // there may meet an inserted LF) up to the first line that begins past the
  // change (the line end before it lies in unchanged text too).
  const size_t s = first == 0 ? 0 : firstLineAfter(first - 1) - 1;
  const size_t j = firstLineAfter(last);
  if (s < secs.front().header) return false;
  const size_t start = lines[s].begin;
  const size_t stop = j < lines.size()
                          ? static_cast<size_t>(static_cast<ptrdiff_t>(lines[j].begin) + delta)
                          : t.size();
  if (stop < start || markAt(t, start)) return false;
  std::shared_ptr<Parsed> region = parse(t.substr(start, stop - start));
  if (region->utf16) return false;

  auto sectionAt = [&](size_t line) {  // the first section whose header is at or after line
    return static_cast<size_t>(
        std::lower_bound(secs.begin(), secs.end(), line,
                         [](const Section& x, size_t v) { return x.header < v; }) -
        secs.begin());
  };
  const size_t a = sectionAt(s), b = sectionAt(j), oldSections = secs.size();
  // The replaced sections leave the index of first sections; a later section
  // of the same name may take their place.
  std::vector<std::string> orphans;
  for (size_t k = a; k < b; ++k) {
    const Line& h = lines[secs[k].header];
    std::string name = folded(oldText.data() + h.nameBegin, h.nameEnd - h.nameBegin);
    auto it = p->firstSection.find(name);
    if (it != p->firstSection.end() && it->second == k) {
      p->firstSection.erase(it);
      orphans.push_back(std::move(name));
    }
  }

  // The lines after the change move to their new place and offsets in one
  // go; the region's lines take the place of the old ones.
  const size_t removed = j - s, added = region->lines.size();
  const ptrdiff_t lineShift = static_cast<ptrdiff_t>(added) - static_cast<ptrdiff_t>(removed);
  if (added <= removed) {
    size_t w = s + added;
    for (size_t r = j; r < lines.size(); ++r, ++w) {
      lines[w] = lines[r];
      moveLine(&lines[w], delta);
    }
    lines.resize(w);
  } else {
    const size_t grow = added - removed;
    lines.resize(lines.size() + grow);
    for (size_t r = lines.size() - grow; r-- > j;) {
      lines[r + grow] = lines[r];
      moveLine(&lines[r + grow], delta);
    }
  }
  for (size_t k = 0; k < added; ++k) {
    lines[s + k] = region->lines[k];
    moveLine(&lines[s + k], static_cast<ptrdiff_t>(start));
  }

  for (size_t k = b; k < secs.size(); ++k)
    secs[k].header = static_cast<size_t>(static_cast<ptrdiff_t>(secs[k].header) + lineShift);
  for (Section& x : region->sections) x.header += s;
  secs.erase(secs.begin() + static_cast<ptrdiff_t>(a), secs.begin() + static_cast<ptrdiff_t>(b));
  secs.insert(secs.begin() + static_cast<ptrdiff_t>(a), region->sections.begin(),
              region->sections.end());
  for (size_t k = a > 0 ? a - 1 : 0; k < secs.size(); ++k)
    secs[k].endLine = k + 1 < secs.size() ? secs[k + 1].header : lines.size();

  const size_t addedSections = region->sections.size();
  const ptrdiff_t secShift =
      static_cast<ptrdiff_t>(addedSections) - static_cast<ptrdiff_t>(b - a);
  if (secShift != 0 && b < oldSections) {  // sections after the change move
    for (auto& e : p->firstSection)
      if (e.second >= b) e.second = static_cast<size_t>(static_cast<ptrdiff_t>(e.second) + secShift);
  }
  for (size_t k = a; k < a + addedSections; ++k) {
    const Line& h = lines[secs[k].header];
    std::string name = folded(t.data() + h.nameBegin, h.nameEnd - h.nameBegin);
    auto it = p->firstSection.find(name);
    if (it == p->firstSection.end())
      p->firstSection.emplace(std::move(name), k);
    else if (it->second > k)
      it->second = k;
  }
  for (const std::string& name : orphans) {
    if (p->firstSection.count(name) != 0) continue;
    for (size_t k = a + addedSections; k < secs.size(); ++k) {
      const Line& h = lines[secs[k].header];
      if (equalNoCase(t.data() + h.nameBegin, h.nameEnd - h.nameBegin, name)) {
        p->firstSection.emplace(name, k);
        break;
      }
    }
  }
  return true;
}

// The parse of content that differs from parsed's in [first, last) of its
// text: parsed itself brought up to date when nobody else holds it, else a
// copy of it.
std::shared_ptr<const Parsed> advanced(std::shared_ptr<const Parsed> parsed, std::string content,
                                       size_t first, size_t last) {
  std::shared_ptr<Parsed> p = parsed.use_count() == 1
                                  ? std::const_pointer_cast<Parsed>(parsed)
                                  : std::make_shared<Parsed>(*parsed);
  parsed.reset();
  std::string old = std::move(p->raw);
  const size_t oldSize = old.size();
  p->raw = std::move(content);
  if (!advance(p.get(), old, oldSize, first, last)) return parse(std::move(p->raw));
  return p;
}

// The parse of parsed's content with text appended, likewise.
std::shared_ptr<const Parsed> appendedTo(std::shared_ptr<const Parsed> parsed,
                                         const std::string& text) {
  std::shared_ptr<Parsed> p = parsed.use_count() == 1
                                  ? std::const_pointer_cast<Parsed>(parsed)
                                  : std::make_shared<Parsed>(*parsed);
  parsed.reset();
  const size_t oldSize = p->raw.size();
  p->raw += text;  // the old content stays in front, where advance reads its names
  if (!advance(p.get(), p->raw, oldSize, oldSize, oldSize)) return parse(std::move(p->raw));
  return p;
}

// ---------------------------------------------------------------------------
// Paths and reading, with a cache of parsed files
//
// A parsed file is reused only while it provably still describes the file:
//  * The entry keeps the file it read open. An inode that is open cannot be
//    freed, so no other file can get its (device, inode) pair while the entry
//    lives; a writer of this engine replaces the file by a rename, which puts a
//    different inode at the path, and the next call sees the change.
//  * A writer that changes the file in place must change its size, mtime or
//    ctime. The kernel stamps ctime from its own clock on every change of
//    content or attributes (it cannot be set from user space), with a
//    granularity of one clock tick. Once a check of the content at time T has
//    seen ctime older than T minus kTrustMarginNs, every later change gets a
//    ctime newer than the recorded one, so equal stamps prove equal content.
//  * Until then (a file changed within the margin), each call reads the content
//    again and compares it byte for byte with what was parsed.
// Only a backwards step of the system clock by more than the margin, followed by
// a same-size in-place change landing on exactly the recorded nanosecond, could
// defeat this; writers of this engine cannot, because they always rename.

constexpr int64_t kTrustMarginNs = posix::kStampTrustMarginNs;
constexpr size_t kCacheEntries = 8;

using posix::nowNs;

int64_t ns(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
bool sameStamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         ns(a.st_mtim) == ns(b.st_mtim) && ns(a.st_ctim) == ns(b.st_ctim);
}

struct CacheEntry {
  std::string host;
  int fd = -1;
  struct stat st {};
  int64_t checkedAt = 0;  // clock reading taken before the stat of the last content check
  std::shared_ptr<const Parsed> parsed;
};

std::mutex g_cacheMutex;
std::list<CacheEntry> g_cache;  // most recently used first

void dropEntry(std::list<CacheEntry>::iterator it) {
  if (it->fd >= 0) ::close(it->fd);
  g_cache.erase(it);
}

std::list<CacheEntry>::iterator findEntry(const std::string& host) {
  for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
    if (it->host == host) return it;
  }
  return g_cache.end();
}

void forget(const std::string& host) {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  auto it = findEntry(host);
  if (it != g_cache.end()) dropEntry(it);
}

// Puts the entry for host first (in place of one it had), keeping the cache
// within its size. The caller holds g_cacheMutex; the entry owns fd from now.
void remember(const std::string& host, int fd, const struct stat& st, int64_t checkedAt,
              std::shared_ptr<const Parsed> parsed) {
  auto it = findEntry(host);
  if (it != g_cache.end()) dropEntry(it);
  CacheEntry e;
  e.host = host;
  e.fd = fd;
  e.st = st;
  e.checkedAt = checkedAt;
  e.parsed = std::move(parsed);
  g_cache.push_front(std::move(e));
  while (g_cache.size() > kCacheEntries) dropEntry(std::prev(g_cache.end()));
}

// Reads everything from fd (from offset 0); false on a read error (errno set).
bool readFd(int fd, off_t sizeHint, std::string* out) {
  std::string data;
  if (sizeHint > 0) data.reserve(static_cast<size_t>(sizeHint) + 1);
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    off += n;
  }
  out->swap(data);
  return true;
}

// The host path of a profile file: a bare name lives in the Windows folder.
std::string resolvePath(const std::string& file) {
  bool bare = file.find_first_of("\\/") == std::string::npos &&
              !(file.size() >= 2 && file[1] == ':');
  if (bare && !file.empty()) {
    std::string w = windowsFolder();
    if (!w.empty() && w.back() != '\\' && w.back() != '/') w += '\\';
    return hostPath(w + file);
  }
  return hostPath(file);
}

struct Loaded {
  std::shared_ptr<const Parsed> parsed;  // null when the file could not be read
  struct stat st {};
  uint32_t error = kOk;  // 2 missing, 3 folder missing, 5 unreadable, ...
};

Loaded load(const std::string& host) {
  Loaded r;
  int64_t t0 = nowNs();
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    int err = errno;
    forget(host);
    r.error = fail(err, host);
    return r;
  }
  if (S_ISDIR(st.st_mode)) {
    forget(host);
    r.error = failCode(kErrAccessDenied);
    return r;
  }
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = findEntry(host);
    if (it != g_cache.end()) {
      if (sameStamp(it->st, st)) {
        if (ns(st.st_ctim) <= it->checkedAt - kTrustMarginNs) {
          g_cache.splice(g_cache.begin(), g_cache, it);
          r.parsed = it->parsed;
          r.st = st;
          return r;
        }
        // Changed lately: compare the content itself.
        struct stat fst;
        std::string now;
        if (fstat(it->fd, &fst) == 0 && sameStamp(fst, st) && readFd(it->fd, st.st_size, &now) &&
            now == it->parsed->raw) {
          it->checkedAt = t0;
          g_cache.splice(g_cache.begin(), g_cache, it);
          r.parsed = it->parsed;
          r.st = st;
          return r;
        }
      }
      dropEntry(it);
    }
  }
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.error = fail(errno, host);
    return r;
  }
  t0 = nowNs();
  std::string content;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    r.error = failCode(kErrAccessDenied);
    return r;
  }
  if (!readFd(fd, st.st_size, &content)) {
    int err = errno;
    ::close(fd);
    r.error = fail(err == EISDIR ? EACCES : err, host);
    return r;
  }
  std::shared_ptr<const Parsed> parsed = parse(std::move(content));
  r.parsed = parsed;
  r.st = st;
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    remember(host, fd, st, t0, parsed);
  }
  return r;
}

// After a write of this engine: the content it just put at host is known, so
// the cache takes it without reading the file back. The entry is trusted while
// the file's stamps stay as they are: the file is a new inode that this
// process created and renamed into place, and every other writer of this
// engine replaces it by a rename in turn (a new inode, seen at once). Only a
// foreign writer that rewrote this very inode in place with the same size
// within the same clock tick as the rename could go unseen, until the file
// changes again.
// before is the parse of the content the write changed in [first, last) of
// its text; the new parse is made from it (see advance).
void rememberOwnWrite(const std::string& host, std::string content, const struct stat& written,
                      std::shared_ptr<const Parsed> before, size_t first, size_t last) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_ino != written.st_ino || st.st_dev != written.st_dev) {
    if (fd >= 0) ::close(fd);
    forget(host);  // already replaced by someone else: read it when asked
    return;
  }
  forget(host);  // the old entry lets go of the old parse, which may then be brought up to date
  std::shared_ptr<const Parsed> parsed =
      advanced(std::move(before), std::move(content), first, last);
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  remember(host, fd, st, std::numeric_limits<int64_t>::max(),  // trusted while the stamps hold
           std::move(parsed));
}

// After text was appended to the end of host by this process: the cached
// parse is extended by it and trusted as after a write of this engine. before
// and after are the file's stamps (of the appending descriptor) around the
// write. The parse must describe exactly the content before the append: known
// says the caller has just made sure of that; otherwise the cache's own proof
// must hold (its stamps equal before's, and trusted). Anything but exactly
// this text at the end of exactly that content drops the parse.
void extendEntry(const std::string& host, const struct stat& before, const std::string& text,
                 const struct stat& after, bool known) {
  try {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = findEntry(host);
    if (it == g_cache.end()) return;
    const bool follows =
        sameStamp(it->st, before) &&
        (known || ns(before.st_ctim) <= it->checkedAt - kTrustMarginNs) &&
        after.st_dev == before.st_dev && after.st_ino == before.st_ino &&
        after.st_size == before.st_size + static_cast<off_t>(text.size());
    if (!follows) {
      dropEntry(it);
      return;
    }
    it->parsed = appendedTo(std::move(it->parsed), text);
    it->st = after;
    it->checkedAt = std::numeric_limits<int64_t>::max();  // as after a write of this engine
    g_cache.splice(g_cache.begin(), g_cache, it);
  } catch (...) {
    forget(host);
  }
}

// ---------------------------------------------------------------------------
// Buffers

// A single value: truncated to size-1 characters and NUL-ended.
uint32_t copyValue(const std::string& v, char* buf, uint32_t size) {
  if (buf == nullptr || size == 0) return 0;
  if (v.size() >= size) {
    std::memcpy(buf, v.data(), size - 1);
    buf[size - 1] = '\0';
    setLastError(kErrMoreData);
    return size - 1;
  }
  std::memcpy(buf, v.data(), v.size());
  buf[v.size()] = '\0';
  return static_cast<uint32_t>(v.size());
}

enum class EmptyList { OneNul, TwoNuls };

// A list of NUL-ended strings with a final NUL. When it does not fit (an exact
// fit included), the first size-2 characters are kept, two NULs end the buffer
// and size-2 is returned.
uint32_t copyList(const std::vector<std::string>& items, char* buf, uint32_t size, EmptyList empty) {
  if (buf == nullptr || size == 0) return 0;
  if (size <= 2) {
    buf[0] = '\0';
    if (size == 2) buf[1] = '\0';
    return 0;
  }
  if (items.empty()) {
    buf[0] = '\0';
    if (empty == EmptyList::TwoNuls) buf[1] = '\0';
    return 0;
  }
  std::string all;
  for (const std::string& s : items) {
    all += s;
    all += '\0';
  }
  if (all.size() + 2 <= size) {
    std::memcpy(buf, all.data(), all.size());
    buf[all.size()] = '\0';
    return static_cast<uint32_t>(all.size());
  }
  std::memcpy(buf, all.data(), size - 2);
  buf[size - 2] = '\0';
  buf[size - 1] = '\0';
  setLastError(kErrMoreData);
  return size - 2;
}

std::string unquote(const std::string& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

std::vector<std::string> sectionNames(const Parsed& p) {
  std::vector<std::string> names;
  names.reserve(p.sections.size());
  for (const Section& s : p.sections) {
    std::string n = p.name(p.lines[s.header]);
    // An empty name would end the list early; "[]" is readable by name only.
    if (!n.empty()) names.push_back(std::move(n));
  }
  return names;
}

// ---------------------------------------------------------------------------
// Edits

struct Splice {
  size_t begin, end;  // text offsets of the replaced range
  std::string text;   // new narrow text
};

// Where a new key of section s goes: after its last key line, else after its
// last comment, else after the header.
size_t insertionLine(const Parsed& p, size_t s) {
  const Section& sec = p.sections[s];
  size_t lastKey = std::string::npos, lastComment = std::string::npos;
  for (size_t i = sec.header + 1; i < sec.endLine; ++i) {
    if (p.lines[i].kind == Kind::Key || p.lines[i].kind == Kind::NoEq) lastKey = i;
    if (p.lines[i].kind == Kind::Comment) lastComment = i;
  }
  if (lastKey != std::string::npos) return lastKey;
  if (lastComment != std::string::npos) return lastComment;
  return sec.header;
}

// A splice that puts text (whole lines, CR LF ended) after line i.
Splice insertAfter(const Parsed& p, size_t i, const std::string& text) {
  const Line& l = p.lines[i];
  Splice sp{l.next, l.next, text};
  if (l.next == l.end) sp.text = "\r\n" + text;  // the line had no end
  return sp;
}

// A splice that appends whole lines at the end of the file.
Splice appendAtEnd(const Parsed& p, const std::string& text) {
  const std::string& t = p.text();
  Splice sp{t.size(), t.size(), text};
  if (!t.empty() && t.back() != '\n' && t.back() != '\r') sp.text = "\r\n" + text;
  return sp;
}

void removeLine(const Parsed& p, size_t i, std::vector<Splice>* edits) {
  edits->push_back(Splice{p.lines[i].begin, p.lines[i].next, std::string()});
}

std::string applyEdits(const Parsed& p, std::vector<Splice> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(p.raw.size() + 256);
  size_t rawPos = 0;
  for (const Splice& sp : edits) {
    size_t rb = p.rawOffset(sp.begin);
    if (rb > rawPos) out.append(p.raw, rawPos, rb - rawPos);
    out += p.encode(sp.text);
    rawPos = std::max(rawPos, p.rawOffset(sp.end));
  }
  if (rawPos < p.raw.size()) out.append(p.raw, rawPos, std::string::npos);
  return out;
}

// appendTail's answer when the file at host is no longer the one read.
constexpr uint32_t kErrNotSame = 0xFFFFFFFFu;

// Appends text (whole lines) to host in place, provided host is still the
// file whose stamps are expected. A write that fails half way is cut back,
// so the file holds its old content again. after receives the new stamps.
uint32_t appendTail(const std::string& host, const struct stat& expected, const std::string& text,
                    struct stat* after) {
  int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !sameStamp(st, expected)) {
    if (fd >= 0) ::close(fd);
    return kErrNotSame;
  }
  bool ok = posix::writeAll(fd, text.data(), text.size()) && fstat(fd, after) == 0;
  int err = errno;
  if (!ok && ftruncate(fd, st.st_size) != 0) {
    // Nothing more can be done; the next read sees what the file holds.
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  return ok ? kOk : fail(err, host);
}

// An exclusive lock on a folder, held by every writer of a file in it while it
// reads, changes and replaces the file: the lock file ".zuvoze.lock" in the
// folder, which only those who may write the folder can open. The wait for it
// is bounded; a lock held for the whole wait fails the write with 32.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    rc_ = lock_.acquire(folder + "/.zuvoze.lock", posix::lockWaitMs());
    // A folder we may not write gets no lock file: go on unlocked, since such
    // a writer can replace nothing in it (a write that changes nothing still
    // succeeds, as before).
    if (rc_ == kErrAccessDenied) rc_ = kOk;
  }
  uint32_t error() const { return rc_; }  // lastError() is set as well

 private:
  posix::FolderWriteLock lock_;
  uint32_t rc_ = kOk;
};

// The change a write makes, planned against the current content. Returns false
// (with lastError set) to refuse; leaves edits empty for "no change".
using Plan = std::function<bool(const Parsed& p, std::vector<Splice>* edits)>;

bool modify(const std::string& file, const Plan& plan) {
  std::string host = resolvePath(file);
  std::string folder = posix::folderOf(host);
  struct stat fst;
  if (host.empty() || ::stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
    failCode(kErrPathNotFound);
    return false;
  }
  FolderLock lock(folder);
  if (lock.error() != kOk) return false;
  Loaded cur = load(host);
  std::shared_ptr<const Parsed> p = cur.parsed;
  bool existed = true;
  if (!p) {
    if (cur.error != kErrFileNotFound) return false;  // lastError set by load
    existed = false;
    p = parse(std::string());
  } else if (!posix::mayWrite(host, cur.st)) {
    failCode(kErrAccessDenied);  // read-only, or not ours to write
    return false;
  }
  std::vector<Splice> edits;
  if (!plan(*p, &edits)) return false;
  if (edits.empty() && existed) return true;
  // Where the text changes: only there is the new content parsed anew.
  size_t first = p->text().size(), last = 0;
  for (const Splice& sp : edits) {
    first = std::min(first, sp.begin);
    last = std::max(last, sp.end);
  }
  if (existed && !p->utf16 && first == p->text().size()) {
    // Only new lines at the end: they are appended to the file in place.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Splice& x, const Splice& y) { return x.begin < y.begin; });
    std::string added;
    for (const Splice& sp : edits) added += sp.text;
    if (added.empty()) return true;
    beforeMutation("profile", host);
    struct stat after {};
    uint32_t rc = appendTail(host, cur.st, added, &after);
    if (rc == kOk) {
      p.reset();
      cur.parsed.reset();
      extendEntry(host, cur.st, added, after, true);
      return true;
    }
    if (rc != kErrNotSame) {
      forget(host);
      return false;
    }
    // Not the file that was read: it is replaced as a whole, as any other change.
    std::string out = applyEdits(*p, std::move(edits));
    struct stat written {};
    rc = posix::replaceFile(host, out, nullptr, posix::Flush::No, &written);
    if (rc == kOk) {
      cur.parsed.reset();
      rememberOwnWrite(host, std::move(out), written, std::move(p), first, first);
    } else {
      forget(host);
    }
    return rc == kOk;
  }
  std::string out = edits.empty() ? std::string() : applyEdits(*p, std::move(edits));
  if (existed && out == p->raw) return true;
  beforeMutation("profile", host);
  // Like the Windows profile functions, a write is not flushed to the disk on
  // its own; the rename keeps it whole for every reader and against a writer
  // that dies half way.
  struct stat written {};
  uint32_t rc = posix::replaceFile(host, out, nullptr, posix::Flush::No, &written);
  if (rc == kOk) {
    cur.parsed.reset();
    rememberOwnWrite(host, std::move(out), written, std::move(p), std::min(first, last), last);
  } else {
    forget(host);
  }
  return rc == kOk;
}

// ---------------------------------------------------------------------------
// The write plans

struct KeyArgs {
  std::string section;  // spaces stripped
  std::string key;      // spaces stripped
  const char* value;    // verbatim; null deletes the key
  bool deleteSection;
};

bool planKey(const Parsed& p, const KeyArgs& args, std::vector<Splice>* edits) {
  size_t s = p.findSection(folded(args.section));
  if (args.deleteSection) {
    if (s == std::string::npos) return true;
    // The header and its key lines go; comments and blank lines stay.
    removeLine(p, p.sections[s].header, edits);
    for (size_t i = p.sections[s].header + 1; i < p.sections[s].endLine; ++i) {
      if (p.lines[i].kind == Kind::Key || p.lines[i].kind == Kind::NoEq) removeLine(p, i, edits);
    }
    return true;
  }
  size_t k = s == std::string::npos ? std::string::npos : p.findKey(s, folded(args.key));
  if (args.value == nullptr) {
    if (k != std::string::npos) removeLine(p, k, edits);
    return true;
  }
  std::string value(args.value);
  if (k != std::string::npos) {
    const Line& l = p.lines[k];
    if (p.value(l) == value) return true;  // same value: the file is left alone
    // The key keeps its spelling; the line keeps its end.
    edits->push_back(Splice{l.begin, l.end, p.name(l) + "=" + value});
    return true;
  }
  std::string line = args.key + "=" + value + "\r\n";
  if (s != std::string::npos) {
    edits->push_back(insertAfter(p, insertionLine(p, s), line));
  } else {
    edits->push_back(appendAtEnd(p, "[" + args.section + "]\r\n" + line));
  }
  return true;
}

struct SectionArgs {
  std::string section;
  std::vector<std::string> entries;  // "key=value" lines
};

bool planSection(const Parsed& p, const SectionArgs& args, std::vector<Splice>* edits) {
  std::string block;
  for (const std::string& e : args.entries) block += e + "\r\n";
  std::string f = folded(args.section);
  size_t s = p.findSection(f);
  if (s == std::string::npos) {
    if (!args.entries.empty()) edits->push_back(appendAtEnd(p, "[" + args.section + "]\r\n" + block));
    return true;
  }
  // Every section of that name loses its key lines (comments stay); the new
  // lines take the place of the first section's first key line.
  bool placed = false;
  for (size_t si = s; si < p.sections.size(); ++si) {
    const Section& sec = p.sections[si];
    const Line& h = p.lines[sec.header];
    if (si != s && !equalNoCase(p.text().data() + h.nameBegin, h.nameEnd - h.nameBegin, f)) continue;
    for (size_t i = sec.header + 1; i < sec.endLine; ++i) {
      const Line& l = p.lines[i];
      if (l.kind != Kind::Key && l.kind != Kind::NoEq) continue;
      if (!placed) {
        edits->push_back(Splice{l.begin, l.next, block});
        if (l.next == l.end && !block.empty()) {
          // The old line ended the file without a line end: so does the last new one.
          edits->back().text.resize(block.size() - 2);
        }
        placed = true;
      } else {
        removeLine(p, i, edits);
      }
    }
  }
  if (!placed && !block.empty()) edits->push_back(insertAfter(p, insertionLine(p, s), block));
  return true;
}

}  // namespace

// Bytes appended to a file through the text-file calls: a parse of the file
// that this engine trusts is extended by them, instead of the next call
// taking the file for one changed by someone else and parsing it whole.
void posix::profileFileAppended(const std::string& host, const struct stat& before,
                                const std::string& text, const struct stat& after) {
  extendEntry(host, before, text, after, false);
}

// ---------------------------------------------------------------------------
// The five calls

namespace {
// A read that could not be made (out of memory): an empty buffer and 0.
uint32_t failedRead(char* buffer, uint32_t size) {
  failCode(kErrNotEnoughMemory);
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return 0;
}
}  // namespace

uint32_t getPrivateProfileSectionNames(char* buffer, uint32_t size, const std::string& file) {
  try {
    Loaded f = load(resolvePath(file));
    std::vector<std::string> names;
    if (f.parsed) names = sectionNames(*f.parsed);
    return copyList(names, buffer, size, EmptyList::OneNul);
  } catch (...) {
    return failedRead(buffer, size);
  }
}

uint32_t getPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* buffer, uint32_t size, const std::string& file) {
  if (section == nullptr) return getPrivateProfileSectionNames(buffer, size, file);
  try {
    std::string def = defaultValue ? defaultValue : "";
    while (!def.empty() && def.back() == ' ') def.pop_back();
    Loaded f = load(resolvePath(file));
    const Parsed* p = f.parsed.get();
    size_t s = p ? p->findSection(folded(stripSpaces(section))) : std::string::npos;
    if (key == nullptr) {
      std::vector<std::string> keys;
      if (s != std::string::npos) {
        for (size_t i = p->sections[s].header + 1; i < p->sections[s].endLine; ++i) {
          const Line& l = p->lines[i];
          if (l.kind == Kind::Key && l.nameEnd > l.nameBegin) keys.push_back(p->name(l));
        }
      }
      if (!keys.empty() || size <= 2) return copyList(keys, buffer, size, EmptyList::OneNul);
      return copyValue(def, buffer, size);  // no keys: the default, ended by one NUL
    }
    size_t k = s == std::string::npos ? std::string::npos : p->findKey(s, folded(stripSpaces(key)));
    if (k == std::string::npos) return copyValue(def, buffer, size);
    return copyValue(unquote(p->value(p->lines[k])), buffer, size);
  } catch (...) {
    return failedRead(buffer, size);
  }
}

uint32_t getPrivateProfileSection(const char* section, char* buffer, uint32_t size,
                                  const std::string& file) {
  try {
    std::vector<std::string> lines;
    if (section != nullptr) {
      Loaded f = load(resolvePath(file));
      const Parsed* p = f.parsed.get();
      size_t s = p ? p->findSection(folded(stripSpaces(section))) : std::string::npos;
      if (s != std::string::npos) {
        for (size_t i = p->sections[s].header + 1; i < p->sections[s].endLine; ++i) {
          const Line& l = p->lines[i];
          if (l.kind == Kind::Key) lines.push_back(p->name(l) + "=" + p->value(l));
          if (l.kind == Kind::NoEq) lines.push_back(p->name(l));
        }
      }
    }
    return copyList(lines, buffer, size, EmptyList::TwoNuls);
  } catch (...) {
    return failedRead(buffer, size);
  }
}

bool writePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file) {
  try {
    if (section == nullptr) {
      if (key == nullptr && value == nullptr) return true;  // a "flush": nothing is cached
      failCode(kErrFileNotFound);
      return false;
    }
    KeyArgs args;
    args.section = stripSpaces(section);
    args.deleteSection = key == nullptr;
    if (key != nullptr) args.key = stripSpaces(key);
    args.value = value;
    return modify(file, [&args](const Parsed& p, std::vector<Splice>* edits) {
      return planKey(p, args, edits);
    });
  } catch (...) {
    failCode(kErrNotEnoughMemory);
    return false;
  }
}

bool writePrivateProfileSection(const char* section, const char* lines, const std::string& file) {
  try {
    if (section == nullptr) {
      if (lines == nullptr) return true;
      failCode(kErrFileNotFound);
      return false;
    }
    if (lines == nullptr) return writePrivateProfileString(section, nullptr, nullptr, file);
    SectionArgs args;
    args.section = stripSpaces(section);
    for (const char* e = lines; *e != '\0'; e += std::strlen(e) + 1) {
      // An entry without "=" names no key and is dropped.
      if (std::strchr(e, '=') != nullptr) args.entries.emplace_back(e);
    }
    return modify(file, [&args](const Parsed& p, std::vector<Splice>* edits) {
      return planSection(p, args, edits);
    });
  } catch (...) {
    failCode(kErrNotEnoughMemory);
    return false;
  }
}

}  // namespace zuvoze::plat
