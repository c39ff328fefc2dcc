// Build-time tool: brotli-compresses every file below a folder into a C++ source that the manager
// links, so the console ships inside the executable.
//
//   tessalo-embed-assets <folder> <output.cpp>
//
// The output defines app::find_web_asset (manager/app/web_assets.hpp). Files are sorted by path so the
// output is the same on every build of the same input. Their compressed bytes share one array, the
// page (index.html) and the files it names first: those are read on every start, and kept side by
// side they occupy a few of the program's pages instead of pages spread among files the start never
// reads (the kernel maps 64 kB around each fault).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

std::string mime_of(const fs::path& path) {
    static const std::map<std::string, std::string> types{
        {".html", "text/html"}, {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
        {".ico", "image/x-icon"}, {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
        {".txt", "text/plain"}, {".md", "text/markdown"},
        {".map", "application/json"}, {".wasm", "application/wasm"}, {".webmanifest", "application/manifest+json"},
    };
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// A build step over the console's own build output, not a state file of the user's: the
// checked reader's limits and link rules have nothing to guard here.
bool read_all(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tessalo-embed-assets <folder> <output.cpp>\n";
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    if (ec) {
        std::cerr << "tessalo-embed-assets: cannot list " << root << ": " << ec.message() << "\n";
        return 1;
    }
    struct Entry {
        std::string path;  // "/index.html"
        std::string mime;
        std::string compressed;
        std::size_t size = 0;
        std::size_t offset = 0;
        int rank = 2;  // where its bytes go: the page, then the files the page names, then the rest
    };
    std::vector<Entry> entries;
    std::string page;
    for (const auto& file : files) {
        std::string bytes;
        if (!read_all(file, bytes)) {
            std::cerr << "tessalo-embed-assets: cannot read " << file << "\n";
            return 1;
        }
        std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
        if (size == 0) size = bytes.size() + 1024;
        std::string compressed(size, '\0');
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                   reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                   reinterpret_cast<uint8_t*>(compressed.data()))) {
            std::cerr << "tessalo-embed-assets: cannot compress " << file << "\n";
            return 1;
        }
        compressed.resize(size);
        std::string rel = "/";
        rel += fs::relative(file, root).generic_string();
        if (rel == "/index.html") page = bytes;
        entries.push_back(Entry{std::move(rel), mime_of(file), std::move(compressed), bytes.size(), 0});
    }
    // The lookup is a binary search on the path text, so the table is sorted by that text.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    // The order of the bytes: the page, then the files its text names, then the rest by path.
    for (auto& e : entries) {
        if (e.path == "/index.html") e.rank = 0;
        else if (page.find(e.path.substr(1)) != std::string::npos) e.rank = 1;
    }
    std::vector<std::size_t> layout(entries.size());
    for (std::size_t i = 0; i < layout.size(); ++i) layout[i] = i;
    std::stable_sort(layout.begin(), layout.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].rank < entries[b].rank; });

    std::ostringstream out;
    out << "// Generated at build time by tessalo-embed-assets from " << root.filename().string()
        << "; do not edit.\n#include \"manager/app/web_assets.hpp\"\n\n#include <algorithm>\n#include <array>\n\n"
           "namespace app {\nnamespace {\n";
    out << "alignas(16) constexpr unsigned char k_bytes[] = {";
    std::size_t offset = 0;
    for (std::size_t i : layout) {
        entries[i].offset = offset;
        for (unsigned char c : entries[i].compressed) {
            if (offset++ % 24 == 0) out << "\n";
            out << static_cast<unsigned>(c) << ',';
        }
    }
    if (offset == 0) out << "0";
    out << "\n};\n";
    std::ostringstream table;
    for (const auto& e : entries) {
        table << "    platform::Asset{" << c_string(e.path) << ", " << c_string(e.mime)
              << ", std::string_view(reinterpret_cast<const char*>(k_bytes) + " << e.offset << ", "
              << e.compressed.size() << "), " << e.size << "u},\n";
    }
    const std::size_t index = entries.size();
    out << "\nconst std::array<platform::Asset, " << index << "> k_assets{\n" << table.str() << "};\n\n}  // namespace\n\n"
        << "const platform::Asset* find_web_asset(std::string_view path) {\n"
           "    auto it = std::lower_bound(k_assets.begin(), k_assets.end(), path,\n"
           "                               [](const platform::Asset& a, std::string_view p) { return a.path < p; });\n"
           "    return it != k_assets.end() && it->path == path ? &*it : nullptr;\n}\n\n}  // namespace app\n";

    const fs::path target = argv[2];
    const fs::path temp = target.string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) {
            std::cerr << "tessalo-embed-assets: cannot write " << temp << "\n";
            return 1;
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::cerr << "tessalo-embed-assets: cannot replace " << target << ": " << ec.message() << "\n";
        return 1;
    }
    return 0;
}
