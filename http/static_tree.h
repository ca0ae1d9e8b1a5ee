// The tree "launcher-publish http-export" writes and a web server serves
// as it is, below the address of the server entry:
//   morvenly-manifest.txt, morvenly-manifest.sig   the signed manifest
//   morvenly-blocks.txt, morvenly-blocks.sig       the signed block list
//   files/ab/<sha256>                              each file's data
//   blocks/ab/<sha256>                             each file's block index
// where <sha256> is the 64 lowercase hex digits of the file's SHA-256 and
// ab its first two. Data and indexes are named by their content, so they
// never change once written: a cache may keep them for ever, a release
// never overwrites what an older one serves, and files of equal content
// are stored once. Only the four signed files at the top change.
#pragma once

#include <string>
#include <string_view>

namespace http {

inline std::string fileDataPath(std::string_view sha256Hex) {
  return "files/" + std::string(sha256Hex.substr(0, 2)) + "/" + std::string(sha256Hex);
}

inline std::string blockIndexPath(std::string_view sha256Hex) {
  return "blocks/" + std::string(sha256Hex.substr(0, 2)) + "/" + std::string(sha256Hex);
}

}  // namespace http
