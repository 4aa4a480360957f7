/*
 * Reads loosely typed JSON values as truth or text, and reads or replaces files whole. text_at
 * goes through text_of, so a missing key and a stored null both come out as "". The file functions
 * report failure differently: read_file by nullopt, write_file_atomic by throwing.
 */
#include "client/json_util.h"

#include <fstream>
#include <sstream>

namespace helin::client {

bool truthy(const Record& value) {
  switch (value.type()) {
    case Record::value_t::null: return false;
    case Record::value_t::boolean: return value.get<bool>();
    case Record::value_t::number_integer:
    case Record::value_t::number_unsigned:
    case Record::value_t::number_float: return value.get<double>() != 0.0;
    case Record::value_t::string: return !value.get_ref<const std::string&>().empty();
    // Lists and objects count by size alone, so [0] is true although its one element is false.
    default: return !value.empty();
  }
}

std::string text_of(const Record& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

std::string text_at(const Record& record, const std::string& key) {
  if (!record.is_object()) return "";
  const auto it = record.find(key);
  return it == record.end() ? "" : text_of(*it);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  // An empty file sets the fail state on buf, not on in, so it comes back as "" and not as
  // nullopt.
  if (in.bad()) return std::nullopt;
  return buf.str();
}

void write_file_atomic(const std::filesystem::path& path, const std::string& content) {
  auto tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    // Pushes the buffered bytes out, so that a full disk shows in the stream state before the
    // rename replaces the old file.
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      throw std::runtime_error("无法写入文件：" + path.string());
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw std::runtime_error("无法写入文件：" + path.string());
  }
}

}  // namespace helin::client
