// What the run knows of the INI files it reads and writes.
//
// Every value read through fncReadINI costs a 5 ms pause, and the lookups go
// over the same tables again and again. So the run keeps, per file, the
// values and the section listing it has read, follows its own writes into
// what it keeps, and notes the file's identity (plat::fileIdentity) with
// them. Before anything kept is used the identity is checked; a file that
// changed in a way the run did not make itself is forgotten and read anew, so
// every value still comes out as the file holds it at that moment.
//
// What is kept is trusted only while the identity proves it: after the run's
// own write of the file, or when the file's last change lay well back when it
// was read (otherwise a change of the same size within the same clock tick
// could leave the identity as it was). Values read from a file that someone
// else changed a moment ago are not kept.
//
// Only what is certain is followed through a write: names and values of plain
// printable text. A write the run cannot follow exactly leaves nothing kept of
// that file but what the write itself put there.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zuvoze/platform/files.h"

namespace zuvoze::merger {

// One read of a file through what the run knows. Made right before the read,
// it notes the file's identity; recall...() answers from what is kept when
// the file is as the run last saw it, otherwise the caller reads the file and
// tells learn...() what the read gave.
class IniRead {
 public:
  explicit IniRead(const std::string& file);
  // The value fncReadINI gives for key of section.
  bool recallValue(const std::string& section, const std::string& key, std::string* value);
  // The listing fncGetSectionNames gives (every name followed by a NUL).
  bool recallListing(std::string* listing);
  void learnValue(const std::string& section, const std::string& key, const std::string& value);
  void learnListing(const std::string& listing);

 private:
  std::string file_;
  bool seen_ = false;
  plat::FileIdentity now_;
};

struct KnownFile;  // what is kept of one file
// A section of a listing, with the place of its values in what is kept.
struct ListedSection {
  std::string name;
  size_t slot;
};
using Listing = std::vector<ListedSection>;

// One pass over the sections of a file in file order, as a lookup makes it:
// the listing fncGetSectionNames gives at the start (name(0) ... name(size()
// - 1)), and value(i, k) as fncReadINI(name(i), keys[k]) gives it. The file's
// identity is checked when the pass starts and with every value that has to
// be read from the file; a value the run knows is taken without a read.
class SectionPass {
 public:
  explicit SectionPass(const std::string& file, std::vector<std::string> keys = {});
  size_t size() const { return listing_->size(); }
  const std::string& name(size_t i) const { return (*listing_)[i].name; }
  // Whether a section of that name (letter case aside) is listed.
  bool lists(const std::string& section) const;
  // The value, valid until the next call.
  const std::string& value(size_t i, size_t k);

 private:
  void noteCheck();

  std::string file_;
  std::shared_ptr<const Listing> listing_;
  // What the run kept of the file when its identity was last checked, and
  // where that stood then; used without a check while it stays there.
  const KnownFile* known_ = nullptr;
  uint64_t generation_ = 0;
  std::vector<std::string> keys_, upperKeys_;
  std::string read_;  // a value read from the file
};

// The profile writes and the text appends of the table procedures: the
// platform's calls, with what the run knows of the file kept in step.
bool writeINIString(const char* section, const char* key, const char* value,
                    const std::string& file);
bool writeINISection(const char* section, const char* lines, const std::string& file);
uint32_t appendINIText(const std::string& file, const std::string& text, bool create);

// Forgets every file (a new run).
void forgetINIFiles();

}  // namespace zuvoze::merger
