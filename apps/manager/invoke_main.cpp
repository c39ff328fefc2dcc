// tessalo-invoke: runs the manager's real dispatcher without a window (dev builds only).
//
//   tessalo-invoke NAME ['JSON']   answer text on stdout, exit 0; a rejection's text on
//                                  stderr, exit 2; events as "event NAME JSON" on stderr
//   tessalo-invoke --serve         {"id","cmd","args"} lines on stdin;
//                                  {"id","ok"|"err"} and {"event","payload"} lines on stdout;
//                                  a line {"emit":NAME,"payload":JSON} sends that event through
//                                  the bridge's event sink, so browser tests can see one arrive

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "manager/bridge/dispatcher.hpp"
#include "manager/bridge/events.hpp"
#include "tessalo/core/panic/panic_logger.hpp"

namespace {

constexpr int kExitRejected = 2;
constexpr int kExitUsage = 64;

std::mutex g_out_mutex;

void write_line(std::FILE* stream, const std::string& line) {
    std::lock_guard lock(g_out_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int run_once(const std::string& name, const std::string& args_text) {
    auto args = json::parse_strict(args_text);
    if (!args) {
        write_line(stderr, "tessalo-invoke: arguments are not valid JSON: " + args.error().full());
        return kExitUsage;
    }
    bridge::set_event_sink([](std::string_view event, const json::Value& payload) {
        write_line(stderr, "event " + std::string(event) + " " + json::write_compact(payload));
    });

    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bridge::Answer result;
    bridge::Dispatcher dispatcher;
    dispatcher.dispatch(name, std::move(*args), "main", [&](bridge::Answer answer) {
        std::lock_guard lock(mutex);
        result = std::move(answer);
        done = true;
        done_cv.notify_all();
    });
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
    if (!result) {
        write_line(stderr, result.error());
        return kExitRejected;
    }
    write_line(stdout, *result);
    return 0;
}

int serve() {
    bridge::set_event_sink([](std::string_view event, const json::Value& payload) {
        json::Writer w;
        w.begin_object().key("event").string(event).key("payload").value(payload).end_object();
        write_line(stdout, w.text());
    });

    std::mutex mutex;
    std::condition_variable idle_cv;
    std::size_t pending = 0;
    bridge::Dispatcher dispatcher;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto request = json::parse_strict(line);
        json::Value id = nullptr;
        if (request && request->is_object() && request->contains("id")) id = (*request)["id"];
        if (request && request->is_object() && request->contains("emit") && (*request)["emit"].is_string()) {
            bridge::emit((*request)["emit"].get<std::string>(),
                         request->contains("payload") ? (*request)["payload"] : json::Value(nullptr));
            continue;
        }
        if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
            json::Writer w;
            w.begin_object().key("id").value(id).key("err").string("tessalo-invoke: a request line needs {\"id\",\"cmd\",\"args\"}").end_object();
            write_line(stdout, w.text());
            continue;
        }
        auto name = (*request)["cmd"].get<std::string>();
        json::Value args = request->contains("args") ? (*request)["args"] : json::Value::object();
        {
            std::lock_guard lock(mutex);
            ++pending;
        }
        dispatcher.dispatch(std::move(name), std::move(args), "main", [&, id](bridge::Answer answer) {
            std::string out;
            if (answer) {
                // The answer text goes in unchanged: it may repeat keys (status/message).
                json::Writer w;
                w.begin_object().key("id").value(id).end_object();
                out = w.take();
                out.pop_back();
                out += ",\"ok\":" + *answer + "}";
            } else {
                json::Writer w;
                w.begin_object().key("id").value(id).key("err").string(answer.error()).end_object();
                out = w.take();
            }
            write_line(stdout, out);
            std::lock_guard lock(mutex);
            --pending;
            idle_cv.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    idle_cv.wait(lock, [&] { return pending == 0; });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    panic::install_panic_logger();
    if (argc == 2 && std::string(argv[1]) == "--serve") return serve();
    if (argc == 2 || argc == 3) return run_once(argv[1], argc == 3 ? argv[2] : "{}");
    std::fputs("usage: tessalo-invoke NAME ['JSON']\n       tessalo-invoke --serve\n", stderr);
    return kExitUsage;
}
