#include "glob_match.h"

#include <cctype>
#include <vector>

namespace kqpack {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Matches the set that starts at glob[g] == '[' against `c`; `end` receives the index
// just past its ']'. A set that is not closed matches nothing.
bool MatchSet(const std::string& glob, size_t g, char c, size_t& end) {
  size_t i = g + 1;
  bool negated = i < glob.size() && (glob[i] == '!' || glob[i] == '^');
  if (negated) ++i;
  bool found = false;
  bool first = true;
  for (; i < glob.size() && (first || glob[i] != ']'); first = false) {
    char low = Fold(glob[i]);
    char high = low;
    if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
      high = Fold(glob[i + 2]);
      i += 3;
    } else {
      ++i;
    }
    if (Fold(c) >= low && Fold(c) <= high) found = true;
  }
  if (i >= glob.size()) return false;
  end = i + 1;
  return found != negated && !IsSeparator(c);
}

// True when "**" stands as a whole component at glob[g].
bool IsDoubleStar(const std::string& glob, size_t g) {
  if (glob.compare(g, 2, "**") != 0) return false;
  bool startsComponent = g == 0 || IsSeparator(glob[g - 1]);
  bool endsComponent = g + 2 == glob.size() || IsSeparator(glob[g + 2]);
  return startsComponent && endsComponent;
}

// Matches glob[g...] against path[p...]. Each (g, p) is worked out once, so a glob with
// many stars costs at most glob length x path length x path length steps, never an
// exponential search.
class Matcher {
 public:
  Matcher(const std::string& glob, const std::string& path)
      : glob_(glob), path_(path), known_((glob.size() + 1) * (path.size() + 1), kUnknown) {}

  bool From(size_t g, size_t p) {
    signed char& known = known_[g * (path_.size() + 1) + p];
    if (known == kUnknown) known = Compute(g, p) ? 1 : 0;
    return known == 1;
  }

 private:
  static constexpr signed char kUnknown = -1;

  bool Compute(size_t g, size_t p) {
    const std::string& glob = glob_;
    const std::string& path = path_;
    while (g < glob.size()) {
      if (IsDoubleStar(glob, g)) {
        if (g + 2 == glob.size()) return true;  // "a/**": everything below
        // "**/rest": rest at this component or after any later separator.
        for (size_t q = p;; ++q) {
          if ((q == p || IsSeparator(path[q - 1])) && From(g + 3, q)) return true;
          if (q == path.size()) return false;
        }
      }
      char want = glob[g];
      if (want == '*') {
        for (size_t q = p;; ++q) {
          if (From(g + 1, q)) return true;
          if (q == path.size() || IsSeparator(path[q])) return false;
        }
      }
      if (p == path.size()) return false;
      if (want == '?') {
        if (IsSeparator(path[p])) return false;
        ++g;
      } else if (want == '[') {
        size_t end = 0;
        if (!MatchSet(glob, g, path[p], end)) return false;
        g = end;
      } else if (IsSeparator(want)) {
        if (!IsSeparator(path[p])) return false;
        ++g;
      } else {
        if (Fold(want) != Fold(path[p])) return false;
        ++g;
      }
      ++p;
    }
    return p == path.size();
  }

  const std::string& glob_;
  const std::string& path_;
  std::vector<signed char> known_;
};

bool HasSeparator(const std::string& text) {
  for (char c : text)
    if (IsSeparator(c)) return true;
  return false;
}

}  // namespace

bool GlobMatches(const std::string& glob, const std::string& path) {
  if (HasSeparator(glob)) return Matcher(glob, path).From(0, 0);
  size_t last = path.find_last_of("/\\");
  std::string name = last == std::string::npos ? path : path.substr(last + 1);
  return Matcher(glob, name).From(0, 0);
}

std::string GlobProblem(const std::string& glob) {
  if (glob.empty()) return "is empty";
  for (size_t g = 0; g < glob.size(); ++g) {
    if (glob[g] != '[') continue;
    size_t close = glob.find(']', g + 2);
    if (close == std::string::npos) return "has a '[' without its ']'";
    g = close;
  }
  return "";
}

}  // namespace kqpack
