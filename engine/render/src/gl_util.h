// Small OpenGL ES helpers: shader programs and uniform lookup.
#pragma once

#include <GLES3/gl3.h>

#include <string>

namespace engine::render {

// Compiles and links a program from GLSL ES 3.00 sources; `defines` is inserted after
// the #version line. Returns 0 and sets `error` (with the driver's log) on failure.
GLuint BuildProgram(const char* name, const char* vs, const char* fs, const std::string& defines,
                    std::string& error);

// Logs and clears any pending GL error; returns true if there was one.
bool CheckGl(const char* where);

}  // namespace engine::render
