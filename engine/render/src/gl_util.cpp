/*
 * Compiles and links shader programs and collects pending GL errors. BuildProgram compiles both
 * stages with the same defines and links them, passing the driver's log back through error when a
 * step fails. CheckGl works separately, on whatever errors earlier GL calls have left.
 */
#include "gl_util.h"

#include <vector>

#include "engine/core/log.h"

namespace engine::render {

namespace {

// What the compiler or the linker said about `id`, read with the matching pair of queries.
std::string InfoLog(GLuint id, decltype(&glGetShaderiv) getiv, decltype(&glGetShaderInfoLog) getLog) {
    GLint len = 0;
    getiv(id, GL_INFO_LOG_LENGTH, &len);
    // The reported length includes the terminating zero and is 0 for an empty log, so one zeroed
    // byte is kept to give a valid empty string.
    std::vector<char> log(size_t(len > 1 ? len : 1));
    getLog(id, GLsizei(log.size()), nullptr, log.data());
    return log.data();
}

GLuint Compile(GLenum type, const char* name, const char* src, const std::string& defines,
               std::string& error) {
    std::string text(src);
    const size_t eol = text.find('\n');
    // The defines go after the first line because GLSL requires #version to come before them. They
    // need their own closing newline, or the last one would run into the source.
    text.insert(eol + 1, defines);
    GLuint s = glCreateShader(type);
    const char* p = text.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        error = std::string(name) + (type == GL_VERTEX_SHADER ? " vertex" : " fragment") +
                " shader does not compile: " + InfoLog(s, glGetShaderiv, glGetShaderInfoLog);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

}  // namespace

// Returns 0 on failure, with error set and nothing left allocated.
GLuint BuildProgram(const char* name, const char* vs, const char* fs, const std::string& defines,
                    std::string& error) {
    GLuint v = Compile(GL_VERTEX_SHADER, name, vs, defines, error);
    if (!v) return 0;
    GLuint f = Compile(GL_FRAGMENT_SHADER, name, fs, defines, error);
    if (!f) {
        glDeleteShader(v);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    // Attached shaders are only marked for deletion and disappear together with the program, so
    // this covers a failed link too.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        error =
            std::string(name) + " shader does not link: " + InfoLog(p, glGetProgramiv, glGetProgramInfoLog);
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

bool CheckGl(const char* where) {
    bool any = false;
    // GL can hold several error flags and each call returns and clears one, so the loop runs until
    // none remain. The errors may stem from calls well before the place named in where.
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        LogError("render: GL error 0x{:04x} in {}", unsigned(e), where);
        any = true;
    }
    return any;
}

}  // namespace engine::render
