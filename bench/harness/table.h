#pragma once

// The result tables, in Markdown.

#include <string>
#include <utility>
#include <vector>

namespace bench {

// A table in Markdown, columns padded so that it reads in a terminal too.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  bool Empty() const { return rows_.empty(); }
  std::string Render() const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace bench
