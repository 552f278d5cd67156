// What the run knows of the INI files it reads and writes (see inimemory.h).
#include "merger/inimemory.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

#include "merger/env.h"
#include "zuvoze/platform/profile.h"

namespace zuvoze::merger {

namespace {
// The slot of a listed section whose name is not plain: its values are not kept.
constexpr size_t kNoSlot = static_cast<size_t>(-1);
}  // namespace

struct KnownFile {
  // The known values of one section: upper-cased key, value as fncReadINI gives it.
  using Values = std::vector<std::pair<std::string, std::string>>;

  bool valid = false;  // what follows describes the file while its identity is id
  plat::FileIdentity id;
  // The values of a section are in the slot of its upper-cased name. Sections
  // of one name share the slot: reads and writes go to the first of them.
  std::unordered_map<std::string, size_t> slotOf;
  std::vector<Values> slots;
  std::shared_ptr<Listing> listing;  // null while the listing is not known
  // Moves on whenever what is kept is dropped or the listing changes; a pass
  // uses what is kept without a check only while it stays where it was.
  uint64_t generation = 0;

  void forget() {
    valid = false;
    slotOf.clear();
    slots.clear();
    listing.reset();
    ++generation;
  }
  // Nothing known yet of the file in the state that now proves.
  void restart(const plat::FileIdentity& now) {
    forget();
    valid = true;
    id = now;
  }
  size_t slotFor(const std::string& upperName) {
    auto it = slotOf.find(upperName);
    if (it != slotOf.end()) return it->second;
    slots.emplace_back();
    slotOf.emplace(upperName, slots.size() - 1);
    return slots.size() - 1;
  }
  Values* valuesOf(const std::string& upperName) {
    auto it = slotOf.find(upperName);
    return it == slotOf.end() ? nullptr : &slots[it->second];
  }
  // The listing, to be changed (a pass that holds it keeps its own).
  Listing& changeListing() {
    if (listing.use_count() > 1) listing = std::make_shared<Listing>(*listing);
    ++generation;
    return *listing;
  }
};

namespace {

using Values = KnownFile::Values;

// Keyed by the path as the procedures spell it. Two spellings of one file are
// two entries; each is checked against the file's identity on its own.
std::unordered_map<std::string, KnownFile>& knownFiles() {
  static std::unordered_map<std::string, KnownFile> files;
  return files;
}

KnownFile* entryOf(const std::string& file) {
  auto it = knownFiles().find(file);
  return it == knownFiles().end() ? nullptr : &it->second;
}

void upperInto(const std::string& text, std::string* out) {
  out->assign(text);
  for (char& c : *out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string upperOf(const std::string& text) {
  std::string out;
  upperInto(text, &out);
  return out;
}

// Text that every profile implementation reads back exactly as it was
// written: printable ASCII without blanks or quotes at its ends.
bool plainValue(const std::string& v) {
  for (char c : v)
    if (c < 0x20 || c > 0x7E) return false;
  if (v.empty()) return true;
  for (char end : {v.front(), v.back()})
    if (end == ' ' || end == '"' || end == '\'') return false;
  return true;
}

// A section name or key that names the same thing to every implementation,
// compared without regard to letter case: plain, not empty, without the
// characters that end or mark a name in the file. Only such names are kept;
// any other name misses what is kept (its upper-cased form matches none).
bool plainName(const std::string& n, bool key) {
  if (n.empty() || !plainValue(n)) return false;
  if (n.find_first_of(key ? "=" : "[]") != std::string::npos) return false;
  return !key || (n[0] != ';' && n[0] != '[');
}

const std::string* findValue(const Values& values, const std::string& upperKey) {
  for (const auto& kv : values)
    if (kv.first == upperKey) return &kv.second;
  return nullptr;
}

void setValue(Values* values, const std::string& upperKey, const std::string& value) {
  for (auto& kv : *values) {
    if (kv.first == upperKey) {
      kv.second = value;
      return;
    }
  }
  values->emplace_back(upperKey, value);
}

void eraseValue(Values* values, const std::string& upperKey) {
  if (values == nullptr) return;
  values->erase(std::remove_if(values->begin(), values->end(),
                               [&](const std::pair<std::string, std::string>& kv) {
                                 return kv.first == upperKey;
                               }),
                values->end());
}

// A listing as fncGetSectionNames gives it (every name followed by a NUL), with
// the slots of its names in k (none without k).
std::shared_ptr<Listing> listingOf(const std::string& joined, KnownFile* k) {
  auto listing = std::make_shared<Listing>();
  for (const std::string& name : splitNames(joined)) {
    const bool kept = k != nullptr && plainName(name, false);
    listing->push_back(ListedSection{name, kept ? k->slotFor(upperOf(name)) : kNoSlot});
  }
  if (!listing->empty()) listing->pop_back();  // the empty element after the last NUL
  return listing;
}

// A new section goes to the end of the file (and of the listing).
void noteSection(KnownFile* k, const std::string& section, const std::string& upperSection) {
  if (!k->listing) return;
  const bool listed =
      k->slotOf.count(upperSection) != 0 &&
      std::any_of(k->listing->begin(), k->listing->end(),
                  [&](const ListedSection& s) { return equalsNoCase(s.name, upperSection); });
  if (!listed) k->changeListing().push_back(ListedSection{section, k->slotFor(upperSection)});
}

// The entry of a file when what it keeps describes the file as it is now
// (now: the file's identity, seen tells whether there was one); otherwise
// what it kept is dropped.
KnownFile* currentEntry(const std::string& file, bool seen, const plat::FileIdentity& now) {
  KnownFile* k = entryOf(file);
  if (k == nullptr || !k->valid) return nullptr;
  if (!seen || now != k->id) {
    k->forget();
    return nullptr;
  }
  return k;
}

KnownFile* currentEntry(const std::string& file) {
  plat::FileIdentity now;
  const bool seen = plat::fileIdentity(file, &now);
  return currentEntry(file, seen, now);
}

// What one write of a profile call does to the file, applied to what is kept
// of it; false when it cannot be followed exactly (nothing is changed then).
bool followKeyWrite(KnownFile* k, const char* section, const char* key, const char* value) {
  if (section == nullptr || !plainName(section, false)) return false;
  const std::string s(section);
  const std::string upperSection = upperOf(s);
  if (key == nullptr) {
    // The first section of that name goes; a later one of the same name
    // would then answer for it, so nothing of the name stays known.
    if (k->listing) {
      // Every listed section of a plain name has the name's slot.
      const Listing& l = *k->listing;
      auto slot = k->slotOf.find(upperSection);
      auto it = slot == k->slotOf.end()
                    ? l.end()
                    : std::find_if(l.begin(), l.end(), [&](const ListedSection& x) {
                        return x.slot == slot->second;
                      });
      if (it != l.end()) {
        const auto at = it - l.begin();
        Listing& changed = k->changeListing();
        changed.erase(changed.begin() + at);
      }
    }
    if (Values* v = k->valuesOf(upperSection)) v->clear();
    return true;
  }
  if (!plainName(key, true)) return false;
  const std::string upperKey = upperOf(key);
  if (value == nullptr) {
    eraseValue(k->valuesOf(upperSection), upperKey);  // a second line of the key may come to light
    return true;
  }
  noteSection(k, s, upperSection);
  Values& values = k->slots[k->slotFor(upperSection)];
  if (plainValue(value))
    setValue(&values, upperKey, value);
  else
    eraseValue(&values, upperKey);
  return true;
}

bool followSectionWrite(KnownFile* k, const char* section, const char* lines) {
  if (section == nullptr || lines == nullptr || !plainName(section, false)) return false;
  // The first line of a key gives its value; a value that would not be read
  // back as written leaves its key unknown.
  std::vector<std::string> seen;
  Values entries;
  for (const char* e = lines; *e != '\0'; e += std::strlen(e) + 1) {
    const std::string line(e);
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (!plainName(key, true)) return false;
    const std::string upperKey = upperOf(key);
    if (std::find(seen.begin(), seen.end(), upperKey) != seen.end()) continue;
    seen.push_back(upperKey);
    if (plainValue(value)) entries.emplace_back(upperKey, value);
  }
  if (seen.empty()) return false;
  const std::string upperSection = upperOf(section);
  noteSection(k, section, upperSection);
  // The section's key lines are replaced by the given ones.
  k->slots[k->slotFor(upperSection)] = std::move(entries);
  return true;
}

// One write of the run's own. Afterwards the file's identity proves what the
// run knows of it, also when it knew nothing before: what the write put there
// is known whatever the file held.
class OwnWrite {
 public:
  // Applies a write's change to what is kept; false when it cannot be
  // followed exactly (nothing is changed then).
  using Follow = std::function<bool(KnownFile*)>;

  explicit OwnWrite(const std::string& file) : file_(file), k_(&knownFiles()[file]) {
    hadBefore_ = plat::fileIdentity(file, &before_);
    known_ = k_->valid && hadBefore_ && before_ == k_->id;
  }
  void failed() { k_->forget(); }
  void succeeded(const Follow& follow) {
    plat::FileIdentity now;
    if (!plat::fileIdentity(file_, &now)) {
      k_->forget();
      return;
    }
    if (known_ && follow(k_)) {
      k_->id = now;
      return;
    }
    // Only a file whose last change is this write, or one left alone for a
    // while, is proved by its identity.
    const bool ours = !hadBefore_ || now != before_;
    if (!ours && !now.settled) {
      k_->forget();
      return;
    }
    k_->restart(now);
    follow(k_);
  }

 private:
  std::string file_;
  KnownFile* k_;
  bool hadBefore_ = false, known_ = false;
  plat::FileIdentity before_;
};

}  // namespace

IniRead::IniRead(const std::string& file) : file_(file) {
  seen_ = plat::fileIdentity(file, &now_);
}

bool IniRead::recallValue(const std::string& section, const std::string& key, std::string* value) {
  KnownFile* k = currentEntry(file_, seen_, now_);
  if (k == nullptr) return false;
  const Values* values = k->valuesOf(upperOf(section));
  const std::string* v = values == nullptr ? nullptr : findValue(*values, upperOf(key));
  if (v == nullptr) return false;
  *value = *v;
  return true;
}

bool IniRead::recallListing(std::string* listing) {
  KnownFile* k = currentEntry(file_, seen_, now_);
  if (k == nullptr || !k->listing) return false;
  listing->clear();
  for (const ListedSection& s : *k->listing) {
    *listing += s.name;
    *listing += '\0';
  }
  return true;
}

namespace {

// Where what a read gave is kept: the file's entry, when the identity seen
// right before the read proves the state the read saw. Any later change
// shows in the identity, so the read itself needs no second look.
KnownFile* keeper(const std::string& file, bool seen, const plat::FileIdentity& now) {
  if (!seen) {
    if (KnownFile* k = entryOf(file)) k->forget();
    return nullptr;
  }
  KnownFile& k = knownFiles()[file];
  if (k.valid && k.id == now) return &k;
  if (!now.settled) {  // changed a moment ago by someone else
    k.forget();
    return nullptr;
  }
  k.restart(now);
  return &k;
}

}  // namespace

void IniRead::learnValue(const std::string& section, const std::string& key,
                         const std::string& value) {
  if (!plainName(section, false) || !plainName(key, true)) return;
  if (KnownFile* k = keeper(file_, seen_, now_))
    setValue(&k->slots[k->slotFor(upperOf(section))], upperOf(key), value);
}

void IniRead::learnListing(const std::string& listing) {
  if (KnownFile* k = keeper(file_, seen_, now_)) {
    k->listing = listingOf(listing, k);
    ++k->generation;
  }
}

SectionPass::SectionPass(const std::string& file, std::vector<std::string> keys)
    : file_(file), keys_(std::move(keys)) {
  for (const std::string& key : keys_) upperKeys_.push_back(upperOf(key));
  KnownFile* k = currentEntry(file);
  if (k == nullptr || !k->listing) {
    const std::string joined = fncGetSectionNames(file);  // read, and kept when it may be
    k = currentEntry(file);
    if (k == nullptr || !k->listing) listing_ = listingOf(joined, nullptr);
  }
  if (!listing_) listing_ = k->listing;
  noteCheck();  // the identity was checked just now
}

void SectionPass::noteCheck() {
  KnownFile* k = entryOf(file_);
  known_ = k != nullptr && k->valid ? k : nullptr;
  if (known_ != nullptr) generation_ = known_->generation;
}

bool SectionPass::lists(const std::string& section) const {
  return std::any_of(listing_->begin(), listing_->end(),
                     [&](const ListedSection& s) { return equalsNoCase(s.name, section); });
}

const std::string& SectionPass::value(size_t i, size_t k) {
  const ListedSection& s = (*listing_)[i];
  if (known_ != nullptr && known_->valid && known_->generation == generation_ &&
      s.slot != kNoSlot) {
    if (const std::string* v = findValue(known_->slots[s.slot], upperKeys_[k])) return *v;
  }
  read_ = fncReadINI(s.name, keys_[k], file_);
  noteCheck();  // fncReadINI checked the identity again
  return read_;
}

bool writeINIString(const char* section, const char* key, const char* value,
                    const std::string& file) {
  OwnWrite w(file);
  if (!plat::writePrivateProfileString(section, key, value, file)) {
    w.failed();
    return false;
  }
  w.succeeded([&](KnownFile* k) { return followKeyWrite(k, section, key, value); });
  return true;
}

bool writeINISection(const char* section, const char* lines, const std::string& file) {
  OwnWrite w(file);
  if (!plat::writePrivateProfileSection(section, lines, file)) {
    w.failed();
    return false;
  }
  w.succeeded([&](KnownFile* k) { return followSectionWrite(k, section, lines); });
  return true;
}

uint32_t appendINIText(const std::string& file, const std::string& text, bool create) {
  OwnWrite w(file);
  const uint32_t rc = plat::appendTextFile(file, text, create);
  if (rc != 0) {
    w.failed();
    return rc;
  }
  // Line ends alone change no section and no value.
  w.succeeded([&](KnownFile*) { return text.find_first_not_of("\r\n") == std::string::npos; });
  return rc;
}

void forgetINIFiles() { knownFiles().clear(); }

}  // namespace zuvoze::merger
