#include "gui/Texture.h"

#include <GL/gl.h>
#include <png.h>

#include <cstdio>
#include <vector>

#include "gui/FileLoader.h"

namespace OD {
namespace {

bool IsPowerOfTwo(png_uint_32 n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

Texture::Texture(TextureRegistry* owner, const std::string& name, const Bundle* bundle)
    : m_name(name) {
  if (bundle != nullptr) m_bundle = *bundle;
  if (owner != nullptr) owner->AddTexture(this);
}

void Texture::Load() {
  if (m_loadAttempted) return;
  m_loadAttempted = true;

  const std::string path = FindResource(m_name.c_str(), m_bundle ? &*m_bundle : nullptr);
  if (path.empty()) {
    std::printf("ERROR: can't find URL for %s\n", m_name.c_str());
    std::fflush(stdout);
    return;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return;
  if (!IsPowerOfTwo(image.width) || !IsPowerOfTwo(image.height)) {
    png_image_free(&image);
    std::printf("ERROR: texture %s not power of 2 sized\n", m_name.c_str());
    std::fflush(stdout);
    return;
  }
  // An image larger than GL takes could never be a texture; refusing it also
  // keeps a hostile file from asking for gigabytes of pixels.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (maxSize <= 0 || image.width > static_cast<png_uint_32>(maxSize) ||
      image.height > static_cast<png_uint_32>(maxSize)) {
    png_image_free(&image);
    return;
  }
  // Rows top to bottom, each pixel the bytes alpha, red, green, blue; read as
  // 32-bit words with GL_UNSIGNED_INT_8_8_8_8 they are BGRA from the high
  // byte down, whatever the machine's byte order.
  image.format = PNG_FORMAT_ARGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return;

  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width),
               static_cast<GLsizei>(image.height), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8,
               pixels.data());
  glPopClientAttrib();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The current colour multiplies the texels.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));

  m_id = id;
  m_width = static_cast<int>(image.width);
  m_height = static_cast<int>(image.height);
}

void Texture::Unload() {
  if (m_id != 0) {
    const GLuint id = m_id;
    glDeleteTextures(1, &id);
  }
  m_id = 0;
}

void Texture::Bind() const { glBindTexture(GL_TEXTURE_2D, m_id); }

}  // namespace OD
