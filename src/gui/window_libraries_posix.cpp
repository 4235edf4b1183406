// The window's system libraries (GLFW, OpenGL through GLVND, Xlib), loaded
// on the first call into each rather than by the dynamic loader at start:
// the headless hub never maps them. Every function the window and Dear
// ImGui's GLFW and OpenGL 2 backends call is defined here with the header's
// own signature (the compiler checks each against it) and forwards to the
// library's symbol, found with dlopen/dlsym on first use; loading happens
// once per library (thread-safe static initialisation) and the library stays
// loaded for the process (base/library_posix.h).
//
// A library or symbol that cannot be loaded makes its functions return zero
// (no window: glfwInit fails, XOpenDisplay finds no display).
//
// Add a function here when the window starts calling a new one: the link
// of the hub fails until it is listed.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include "base/library_posix.h"

namespace {

// The first argument is the tag by which HUB_XLIB, HUB_GL and HUB_GLFW below pick their library,
// so a tag renamed here must be renamed there too. The file names carry the major version, as
// runtime packages install them; the plain ".so" names usually come only with development
// packages. libOpenGL.so.0 is GLVND's library of OpenGL functions without the GLX ones, which is
// enough here because GLFW creates the context and the tables below list no glX function. The
// unnamed namespace keeps what these lines define private to this file.
HUB_LAZY_LIBRARY(Glfw, "libglfw.so.3")
HUB_LAZY_LIBRARY(Gl, "libOpenGL.so.0")
HUB_LAZY_LIBRARY(Xlib, "libX11.so.6")

}  // namespace

// X(return type, name, (parameters), (arguments)), by library.
#define HUB_XLIB_FUNCTIONS(X)                                                                 \
  X(int, XCloseDisplay, (Display * a0), (a0))                                                 \
  X(int, XFree, (void* a0), (a0))                                                             \
  X(int, XGetWindowProperty,                                                                  \
    (Display * a0, Window a1, Atom a2, long a3, long a4, Bool a5, Atom a6, Atom* a7, int* a8, \
     unsigned long* a9, unsigned long* a10, unsigned char** a11),                             \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11))                                       \
  X(Atom, XInternAtom, (Display * a0, _Xconst char* a1, Bool a2), (a0, a1, a2))               \
  X(int, XMapRaised, (Display * a0, Window a1), (a0, a1))                                     \
  X(Display*, XOpenDisplay, (_Xconst char* a0), (a0))                                         \
  X(Status, XQueryTree,                                                                       \
    (Display * a0, Window a1, Window * a2, Window * a3, Window * *a4, unsigned int* a5),      \
    (a0, a1, a2, a3, a4, a5))                                                                 \
  X(Status, XSendEvent, (Display * a0, Window a1, Bool a2, long a3, XEvent* a4),              \
    (a0, a1, a2, a3, a4))                                                                     \
  X(int, XSync, (Display * a0, Bool a1), (a0, a1))

// Each row is one call of X with exactly four arguments. The parameter list and the argument list
// stand in their own parentheses because the preprocessor would otherwise split them at their
// commas: glBindTexture's (GLenum a0, GLuint a1) is one argument, not two. A function without
// parameters still needs both pairs, as glLoadIdentity has. The names in the last list must be
// those of the third, in the same order, since they are what gets passed on. The window's loop
// itself calls glClear, glClearColor and glViewport; the fixed-function rest serves ImGui's OpenGL
// 2 backend.
#define HUB_GL_FUNCTIONS(X)                                                                        \
  X(void, glBindTexture, (GLenum a0, GLuint a1), (a0, a1))                                         \
  X(void, glBlendFunc, (GLenum a0, GLenum a1), (a0, a1))                                           \
  X(void, glClear, (GLbitfield a0), (a0))                                                          \
  X(void, glClearColor, (GLclampf a0, GLclampf a1, GLclampf a2, GLclampf a3), (a0, a1, a2, a3))    \
  X(void, glColorPointer, (GLint a0, GLenum a1, GLsizei a2, const GLvoid* a3), (a0, a1, a2, a3))   \
  X(void, glDeleteTextures, (GLsizei a0, const GLuint* a1), (a0, a1))                              \
  X(void, glDisable, (GLenum a0), (a0))                                                            \
  X(void, glDisableClientState, (GLenum a0), (a0))                                                 \
  X(void, glDrawElements, (GLenum a0, GLsizei a1, GLenum a2, const GLvoid* a3), (a0, a1, a2, a3))  \
  X(void, glEnable, (GLenum a0), (a0))                                                             \
  X(void, glEnableClientState, (GLenum a0), (a0))                                                  \
  X(void, glGenTextures, (GLsizei a0, GLuint * a1), (a0, a1))                                      \
  X(void, glGetIntegerv, (GLenum a0, GLint * a1), (a0, a1))                                        \
  X(void, glGetTexEnviv, (GLenum a0, GLenum a1, GLint * a2), (a0, a1, a2))                         \
  X(void, glLoadIdentity, (), ())                                                                  \
  X(void, glMatrixMode, (GLenum a0), (a0))                                                         \
  X(void, glOrtho, (GLdouble a0, GLdouble a1, GLdouble a2, GLdouble a3, GLdouble a4, GLdouble a5), \
    (a0, a1, a2, a3, a4, a5))                                                                      \
  X(void, glPixelStorei, (GLenum a0, GLint a1), (a0, a1))                                          \
  X(void, glPolygonMode, (GLenum a0, GLenum a1), (a0, a1))                                         \
  X(void, glPopAttrib, (), ())                                                                     \
  X(void, glPopMatrix, (), ())                                                                     \
  X(void, glPushAttrib, (GLbitfield a0), (a0))                                                     \
  X(void, glPushMatrix, (), ())                                                                    \
  X(void, glScissor, (GLint a0, GLint a1, GLsizei a2, GLsizei a3), (a0, a1, a2, a3))               \
  X(void, glShadeModel, (GLenum a0), (a0))                                                         \
  X(void, glTexCoordPointer, (GLint a0, GLenum a1, GLsizei a2, const GLvoid* a3),                  \
    (a0, a1, a2, a3))                                                                              \
  X(void, glTexEnvi, (GLenum a0, GLenum a1, GLint a2), (a0, a1, a2))                               \
  X(void, glTexImage2D,                                                                            \
    (GLenum a0, GLint a1, GLint a2, GLsizei a3, GLsizei a4, GLint a5, GLenum a6, GLenum a7,        \
     const GLvoid* a8),                                                                            \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8))                                                          \
  X(void, glTexParameteri, (GLenum a0, GLenum a1, GLint a2), (a0, a1, a2))                         \
  X(void, glVertexPointer, (GLint a0, GLenum a1, GLsizei a2, const GLvoid* a3), (a0, a1, a2, a3))  \
  X(void, glViewport, (GLint a0, GLint a1, GLsizei a2, GLsizei a3), (a0, a1, a2, a3))

// Callback setters use GLFW's typedefs, such as GLFWkeyfun, because a plain function pointer type
// cannot stand in front of the name as a return type. Their result matters: it is the callback
// installed before, which ImGui's backend keeps and calls, and through which InstallInputMarks
// goes on receiving events. Run reaches glfwSetErrorCallback first, then glfwInit. Without the
// library glfwInit returns 0 and no error callback has run, so CannotOpen prints its default "no
// display" and Run returns 1. Posting threads may call glfwPostEmptyEvent through the task queue's
// wake-up, which Run creates only after glfwInit has succeeded.
#define HUB_GLFW_FUNCTIONS(X)                                                                     \
  X(GLFWcursor*, glfwCreateStandardCursor, (int a0), (a0))                                        \
  X(GLFWwindow*, glfwCreateWindow,                                                                \
    (int a0, int a1, const char* a2, GLFWmonitor* a3, GLFWwindow* a4), (a0, a1, a2, a3, a4))      \
  X(void, glfwDestroyCursor, (GLFWcursor * a0), (a0))                                             \
  X(void, glfwDestroyWindow, (GLFWwindow * a0), (a0))                                             \
  X(const char*, glfwGetClipboardString, (GLFWwindow * a0), (a0))                                 \
  X(void, glfwGetCursorPos, (GLFWwindow * a0, double* a1, double* a2), (a0, a1, a2))              \
  X(void, glfwGetFramebufferSize, (GLFWwindow * a0, int* a1, int* a2), (a0, a1, a2))              \
  X(int, glfwGetInputMode, (GLFWwindow * a0, int a1), (a0, a1))                                   \
  X(const float*, glfwGetJoystickAxes, (int a0, int* a1), (a0, a1))                               \
  X(const unsigned char*, glfwGetJoystickButtons, (int a0, int* a1), (a0, a1))                    \
  X(int, glfwGetMouseButton, (GLFWwindow * a0, int a1), (a0, a1))                                 \
  X(double, glfwGetTime, (), ())                                                                  \
  X(int, glfwGetWindowAttrib, (GLFWwindow * a0, int a1), (a0, a1))                                \
  X(void, glfwGetWindowContentScale, (GLFWwindow * a0, float* a1, float* a2), (a0, a1, a2))       \
  X(void, glfwGetWindowSize, (GLFWwindow * a0, int* a1, int* a2), (a0, a1, a2))                   \
  X(void, glfwHideWindow, (GLFWwindow * a0), (a0))                                                \
  X(int, glfwInit, (), ())                                                                        \
  X(void, glfwMakeContextCurrent, (GLFWwindow * a0), (a0))                                        \
  X(void, glfwPollEvents, (), ())                                                                 \
  X(void, glfwPostEmptyEvent, (), ())                                                             \
  X(GLFWcharfun, glfwSetCharCallback, (GLFWwindow * a0, GLFWcharfun a1), (a0, a1))                \
  X(void, glfwSetClipboardString, (GLFWwindow * a0, const char* a1), (a0, a1))                    \
  X(void, glfwSetCursor, (GLFWwindow * a0, GLFWcursor * a1), (a0, a1))                            \
  X(GLFWcursorenterfun, glfwSetCursorEnterCallback, (GLFWwindow * a0, GLFWcursorenterfun a1),     \
    (a0, a1))                                                                                     \
  X(void, glfwSetCursorPos, (GLFWwindow * a0, double a1, double a2), (a0, a1, a2))                \
  X(GLFWcursorposfun, glfwSetCursorPosCallback, (GLFWwindow * a0, GLFWcursorposfun a1), (a0, a1)) \
  X(GLFWerrorfun, glfwSetErrorCallback, (GLFWerrorfun a0), (a0))                                  \
  X(void, glfwSetInputMode, (GLFWwindow * a0, int a1, int a2), (a0, a1, a2))                      \
  X(GLFWkeyfun, glfwSetKeyCallback, (GLFWwindow * a0, GLFWkeyfun a1), (a0, a1))                   \
  X(GLFWmonitorfun, glfwSetMonitorCallback, (GLFWmonitorfun a0), (a0))                            \
  X(GLFWmousebuttonfun, glfwSetMouseButtonCallback, (GLFWwindow * a0, GLFWmousebuttonfun a1),     \
    (a0, a1))                                                                                     \
  X(GLFWscrollfun, glfwSetScrollCallback, (GLFWwindow * a0, GLFWscrollfun a1), (a0, a1))          \
  X(GLFWwindowfocusfun, glfwSetWindowFocusCallback, (GLFWwindow * a0, GLFWwindowfocusfun a1),     \
    (a0, a1))                                                                                     \
  X(GLFWwindowrefreshfun, glfwSetWindowRefreshCallback,                                           \
    (GLFWwindow * a0, GLFWwindowrefreshfun a1), (a0, a1))                                         \
  X(void, glfwSetWindowShouldClose, (GLFWwindow * a0, int a1), (a0, a1))                          \
  X(void, glfwSetWindowSize, (GLFWwindow * a0, int a1, int a2), (a0, a1, a2))                     \
  X(GLFWwindowsizefun, glfwSetWindowSizeCallback, (GLFWwindow * a0, GLFWwindowsizefun a1),        \
    (a0, a1))                                                                                     \
  X(void, glfwSetWindowSizeLimits, (GLFWwindow * a0, int a1, int a2, int a3, int a4),             \
    (a0, a1, a2, a3, a4))                                                                         \
  X(void, glfwShowWindow, (GLFWwindow * a0), (a0))                                                \
  X(void, glfwSwapBuffers, (GLFWwindow * a0), (a0))                                               \
  X(void, glfwSwapInterval, (int a0), (a0))                                                       \
  X(void, glfwTerminate, (), ())                                                                  \
  X(void, glfwWaitEvents, (), ())                                                                 \
  X(void, glfwWaitEventsTimeout, (double a0), (a0))                                               \
  X(void, glfwWindowHint, (int a0, int a1), (a0, a1))                                             \
  X(int, glfwWindowShouldClose, (GLFWwindow * a0), (a0))

// The tables pass four arguments, while HUB_LAZY_FORWARD wants the library's tag in front of them;
// these three adapters add it, so the rows need not repeat it. The row X(int, XFree, (void* a0),
// (a0)) becomes HUB_LAZY_FORWARD(Xlib, int, XFree, (void* a0), (a0)). The parameter called name
// receives the bare function name, which serves both as the function defined here and as the
// symbol to find in the library, so it must be spelt exactly as the library exports it.
#define HUB_XLIB(ret, name, params, args) HUB_LAZY_FORWARD(Xlib, ret, name, params, args)
// Same shape with the Gl tag: glClear's row becomes HUB_LAZY_FORWARD(Gl, void, glClear,
// (GLbitfield a0), (a0)). The tag alone decides where a symbol is looked up, so a new function
// belongs in the table of the library that exports it. Neither the compiler nor the linker notices
// a row in the wrong table, as the definition exists either way; it would show only when the
// function is first called.
#define HUB_GL(ret, name, params, args) HUB_LAZY_FORWARD(Gl, ret, name, params, args)
// Same again for GLFW; the empty pairs of glfwInit's row give HUB_LAZY_FORWARD(Glfw, int,
// glfwInit, (), ()), a function without parameters. A further library would need a
// HUB_LAZY_LIBRARY line, a table, an adapter like this one and a line below that joins the two.
#define HUB_GLFW(ret, name, params, args) HUB_LAZY_FORWARD(Glfw, ret, name, params, args)
// Passing the adapter's name as X turns every row into one function definition, nine for Xlib. No
// semicolons stand between the rows, so each expansion has to be complete by itself. These lines
// must stay outside the unnamed namespace: the calls in the window and in ImGui's backends are
// linked against these very names, and inside it they would be different functions that no other
// file can reach. The headers included above declare the functions with C linkage, which a
// matching definition at global scope takes over, so the headers have to come first.
HUB_XLIB_FUNCTIONS(HUB_XLIB)
HUB_GL_FUNCTIONS(HUB_GL)
HUB_GLFW_FUNCTIONS(HUB_GLFW)
