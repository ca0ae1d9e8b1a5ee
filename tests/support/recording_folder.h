// A game folder on no disk: what is in it is a map the test fills, every
// change asked of it is recorded as a line ("applyMode f 81ed") and said to
// be done, and its times match within a slack the test sets, as a FAT
// volume's do (0: only equal times).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "rsync/fs/local_folder.h"

namespace testing_util {

class RecordingFolder : public rsync::LocalFolder {
 public:
  std::map<std::string, rsync::EntryInfo> entries;
  std::vector<std::string> changes;
  int64_t timeSlack = 0;

  const std::string& path() const override { return path_; }
  bool timesMatch(int64_t onDisk, int64_t listed) const override {
    return onDisk - listed <= timeSlack && listed - onDisk <= timeSlack;
  }
  bool openForReading(const std::string&, rsync::File&, bool) override { return false; }
  bool openForWriting(const std::string& name, rsync::File&) override { return record("openForWriting " + name); }
  rsync::Lookup inspect(const std::string& name, rsync::EntryInfo& info) override {
    auto found = entries.find(name);
    if (found == entries.end()) return rsync::Lookup::kMissing;
    info = found->second;
    return rsync::Lookup::kFound;
  }
  bool stamp(const std::string&, rsync::FileStamp&) override { return false; }
  bool list(const std::string&, std::vector<rsync::FolderItem>&) override { return false; }
  bool remove(const std::string& name, bool) override { return record("remove " + name); }
  bool replace(const std::string& source, const std::string& target) override {
    return record("replace " + source + " " + target);
  }
  bool createDirectory(const std::string& name) override { return record("createDirectory " + name); }
  bool setModificationTime(const std::string& name, int64_t seconds) override {
    return record("setModificationTime " + name + " " + std::to_string(seconds));
  }
  bool applyMode(const std::string& name, uint32_t mode) override {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", mode);
    return record("applyMode " + name + " " + hex);
  }
  bool createSymlink(const std::string& name, const std::string&) override { return record("createSymlink " + name); }
  bool readLinkTarget(const std::string&, std::string&) override { return false; }
  bool createNewFile(const std::string& name, rsync::File&) override { return record("createNewFile " + name); }
  bool flushDirectory(const std::string&) override { return true; }

 private:
  bool record(std::string change) {
    changes.push_back(std::move(change));
    return true;
  }
  std::string path_ = "/recorded";
};

}  // namespace testing_util
