// The content folder that scene files, templates and assets are read from, and the checks that
// keep every path named by content inside it.
#pragma once

#include <filesystem>
#include <string>

namespace engine {

namespace Content {
void SetRoot(const std::filesystem::path& dir);
const std::filesystem::path& Root();
std::filesystem::path Path(const std::string& relative);
// Path() for a file named by content (a scene, template or asset): false with *error when
// `relative` is absolute or, once symlinks are resolved, leads outside the content folder.
bool Resolve(const std::string& relative, std::filesystem::path* file, std::string* error);
// While one lives (one scene load, on this thread), Resolve and the checks of asset fields
// remember their answers, so a file that many fields name is looked up once. An inner one
// shares the outermost one's answers.
class LookupScope {
  public:
    LookupScope();
    ~LookupScope();
    LookupScope(const LookupScope&) = delete;
    LookupScope& operator=(const LookupScope&) = delete;

  private:
    bool owner_ = false;
};
}  // namespace Content

}  // namespace engine
