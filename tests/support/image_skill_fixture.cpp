#include "support/image_skill_fixture.hpp"

#include <png.h>

#include <stdexcept>
#include <vector>

#include "tessalo/core/connection_record/connection_record.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "support/temp_home.hpp"

namespace testsupport {
namespace fs = std::filesystem;

StoredConnection store_connection(const std::string& base_url, StoredConnection c) {
    const std::string session = R"({"accessToken":"access-token-1","refreshToken":"r","account":{"id":")" +
                                c.account_id + R"(","email":"a@pellory.test"}})";
    if (!credentials::store_secret_at(credentials::session_key, session))
        throw std::runtime_error("cannot store the session");
    if (!credentials::store_api_key(c.api_key)) throw std::runtime_error("cannot store the key");
    auto id = credentials::load_or_create_installation_id(paths::default_app_state_dir() /
                                                                    "assistant-installation-id");
    if (!id) throw std::runtime_error("cannot create the installation id");
    c.installation_id = *id;
    connection_record::PelloryConnectionMetadata record;
    record.accountId = c.account_id;
    record.baseUrl = base_url;
    record.defaultModel = "gpt-5.5";
    record.models = {"gpt-5.5"};
    record.channel = "free";
    record.installationId = c.installation_id;
    if (!connection_record::save_pellory_connection_metadata(record)) throw std::runtime_error("cannot store the record");
    return c;
}

namespace {
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
void no_flush(png_structp) {}
}  // namespace

std::string make_png(const PngSpec& spec) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png write failed");
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (spec.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[1] = {{0, 0, 0}};
        png_set_PLTE(png, info, palette, 1);
    }
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    std::vector<unsigned char> row(png_get_rowbytes(png, info), 0);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < spec.height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

fs::path make_manager_bundle(const fs::path& dir, const fs::path& executable, const std::string& name) {
    const fs::path bundle = dir / (name + ".app");
    fs::create_directories(bundle / "Contents" / "MacOS");
    write_file(bundle / "Contents" / "Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "  <key>CFBundleIdentifier</key>\n  <string>com.quenby.pelloryassistant.manager</string>\n"
               "  <key>CFBundleExecutable</key>\n  <string>PelloryAssistantManager</string>\n"
               "</dict>\n</plist>\n");
    const fs::path exe = bundle / "Contents" / "MacOS" / "PelloryAssistantManager";
    fs::copy_file(executable, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms(0755), fs::perm_options::replace);
    return exe;
}

}  // namespace testsupport
