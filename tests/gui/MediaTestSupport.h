// Shared by the toolkit's media tests: temporary folders, environment
// overrides and a fixture that skips with a reason where no X display with
// GLX can be opened.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/gui/GlTestContext.h"

namespace test_gl {

// A fresh folder, removed with everything in it at the end of the scope.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    m_path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }
  // A file with these bytes, folders made as needed; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = std::filesystem::path(m_path) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

 private:
  std::string m_path;
};

// Sets an environment variable for the scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    const char* previous = std::getenv(name);
    m_had = previous != nullptr;
    if (m_had) m_previous = previous;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name.c_str(), m_previous.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

 private:
  std::string m_name, m_previous;
  bool m_had = false;
};

// Tests that draw: an offscreen context current on the test's thread.
class GlTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 256;
  static constexpr int kHeight = 64;

  void SetUp() override {
    m_gl = std::make_unique<Context>(kWidth, kHeight);
    if (!m_gl->Ok()) GTEST_SKIP() << "needs OpenGL: " << m_gl->Why();
  }
  void TearDown() override { m_gl.reset(); }

  Image Read() const { return Image{m_gl->Width(), m_gl->Height(), m_gl->ReadPixels()}; }

  std::unique_ptr<Context> m_gl;
};

}  // namespace test_gl
