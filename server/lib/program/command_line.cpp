#include "server/lib/program/command_line.hpp"

#include <boost/any.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/program_options.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "network/log_escape.hpp"

namespace net {

const char program_banner[] = "Quorix Dedicated Server 0.98.1 Beta (build 1052)\n";

namespace {

namespace po = boost::program_options;
namespace fs = std::filesystem;

// Option values checked as they are read, so that a bad one is refused with the library's own
// message ("the argument ('70000') for option '--port' is invalid") before anything starts.
struct Port_value {
    std::uint16_t value;
};
struct Core_count_value {
    std::int32_t value;
};
struct Frame_limit_value {
    std::uint32_t value;
};
struct Ipv4_text {
    std::string value;
};
struct Peer_list {
    Host_list value;
};

// A decimal integer in [low, high], the whole token; anything else is refused. A second
// occurrence of the option is refused as the library refuses it for its own types.
long long checked_integer(const boost::any& out, const std::vector<std::string>& tokens, long long low,
                          long long high) {
    po::validators::check_first_occurrence(out);
    const std::string& text = po::validators::get_single_string(tokens);
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        throw po::invalid_option_value(text);
    }
    if (used != text.size() || value < low || value > high) throw po::invalid_option_value(text);
    return value;
}

void validate(boost::any& out, const std::vector<std::string>& tokens, Port_value*, int) {
    out = Port_value{static_cast<std::uint16_t>(checked_integer(out, tokens, 0, 65535))};
}

// Above 1,024 cores no machine of ours goes; a negative count would size nothing.
void validate(boost::any& out, const std::vector<std::string>& tokens, Core_count_value*, int) {
    out = Core_count_value{static_cast<std::int32_t>(checked_integer(out, tokens, 0, 1024))};
}

void validate(boost::any& out, const std::vector<std::string>& tokens, Frame_limit_value*, int) {
    out = Frame_limit_value{
        static_cast<std::uint32_t>(checked_integer(out, tokens, 1, std::numeric_limits<std::uint32_t>::max()))};
}

void validate(boost::any& out, const std::vector<std::string>& tokens, Ipv4_text*, int) {
    po::validators::check_first_occurrence(out);
    const std::string& text = po::validators::get_single_string(tokens);
    boost::system::error_code error;
    boost::asio::ip::make_address_v4(text, error);
    if (error) throw po::invalid_option_value(text);
    out = Ipv4_text{text};
}

// A host list in the text form a client sends, every port a usable one.
void validate(boost::any& out, const std::vector<std::string>& tokens, Peer_list*, int) {
    po::validators::check_first_occurrence(out);
    const std::string& text = po::validators::get_single_string(tokens);
    Host_list hosts;
    try {
        hosts = parse_host_list(text);
    } catch (const std::exception&) {
        throw po::invalid_option_value(text);
    }
    for (const Host_port& host : hosts)
        if (host.second < 1 || host.second > 65535) throw po::invalid_option_value(text);
    // A host alone means port 443 to a client, but a peer's port is never a guess worth making.
    const std::vector<std::string> portless = hosts_without_port(text);
    if (!portless.empty()) {
        po::invalid_option_value refusal(text);
        refusal.m_error_template += ": the host '" + kx::escape_control(portless.front()) + "' has no port";
        throw refusal;
    }
    out = Peer_list{std::move(hosts)};
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Why the file or folder at path cannot be read, or empty when it can.
std::string unreadable_file(const std::string& path) {
    std::error_code ignored;
    if (fs::is_directory(path, ignored)) return errno_text(EISDIR);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return errno_text(errno);
    ::close(fd);
    return {};
}

// Why the folder at path cannot hand out its files by name, or empty when it can. Files are opened
// by their path, so the folder must be searchable; its listing is never read.
std::string unsearchable_folder(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return errno_text(errno);
    if (!S_ISDIR(status.st_mode)) return errno_text(ENOTDIR);
    if (::access(path.c_str(), X_OK) != 0) return errno_text(errno);
    return {};
}

// The files and folders the options name, checked now: each would otherwise fail only when a
// client first needs it, with nothing on the console to say why.
void check_named_paths(const Program_settings& s) {
    const auto refuse = [](const std::string& what, const std::string& value, const char* option,
                           const std::string& reason) {
        throw std::runtime_error("the " + what + " ('" + kx::escape_control(value) + "') for option '--" + option +
                                 "' cannot be used: " + reason);
    };
    if (!s.allowed_peers.empty()) {
        std::string reason = unreadable_file(s.peer_trust);
        if (reason.empty()) {
            boost::asio::ssl::context trust(boost::asio::ssl::context::tls_client);
            boost::system::error_code error;
            trust.load_verify_file(s.peer_trust, error);
            if (error) reason = "it holds no certificate in PEM form (" + error.message() + ")";
        }
        if (!reason.empty()) refuse("file", s.peer_trust, "peer_trust", reason);
    }
    if (!s.data_dir.empty()) {
        const std::string reason = unsearchable_folder(s.data_dir);
        if (!reason.empty()) refuse("folder", s.data_dir, "data_dir", reason);
    }
}

}  // namespace

Command_line_result read_command_line(int argc, const char* const argv[], std::ostream& err) {
    Command_line_result result;
    Program_settings& s = result.settings;
    int cores = 0;
    bool shutdown = false;
    Port_value port{s.port}, ssl_port{s.ssl_port}, quorix_port{s.quorix_port};
    Core_count_value core_count{0};
    Frame_limit_value max_frame_bytes{s.max_frame_bytes};
    Ipv4_text quorix_address{s.quorix_address};
    Peer_list allowed_peers;
    try {
        po::options_description options("Allowed options", 80, 40);
        // The defaults are the bound variables' starting values, so that the help shows none.
        options.add_options()
            ("help,h", "show the help message")
            ("version,v", "show the version information")
            ("cores", po::value<Core_count_value>(&core_count), "override the number of CPU cores to use")
            ("port", po::value<Port_value>(&port), "override the default port to listen on")
            ("ssl_port", po::value<Port_value>(&ssl_port), "override SSL port to listen on")
            ("quorix_port", po::value<Port_value>(&quorix_port), "override legacy Quorix port to listen on")
            ("shutdown", po::value<bool>(&shutdown), "automatically halt the server when idle")
            ("allowed_peers", po::value<Peer_list>(&allowed_peers),
             "host:port list of the peer servers a search may be spread to (default none)")
            ("peer_trust", po::value<std::string>(&s.peer_trust),
             "PEM file of the certificates a peer server must present (default mycert.pem)")
            ("quorix_address", po::value<Ipv4_text>(&quorix_address),
             "address the legacy Quorix port listens on (default 127.0.0.1)")
            ("data_dir", po::value<std::string>(&s.data_dir),
             "folder the legacy port reads data files from (default the working directory)")
            ("max_frame_bytes", po::value<Frame_limit_value>(&max_frame_bytes),
             "largest message accepted, in bytes (default 536870912)");
        po::variables_map vm;
        po::store(po::parse_command_line(argc, argv, options), vm);
        po::notify(vm);
        if (vm.count("help")) {
            err << "\n" << program_banner << "\n" << "USAGE: karvestor_server [options]\n" << "\n" << options << "\n";
            result.action = Command_line_action::exit;
            return result;
        }
        if (vm.count("version")) {
            err << program_banner;
            result.action = Command_line_action::exit;
            return result;
        }
        if (vm.count("cores")) cores = core_count.value;
        s.allowed_peers = std::move(allowed_peers.value);
        check_named_paths(s);
    } catch (const std::exception& e) {
        err << e.what() << "\n" << "Use --help for more options.\n";
        result.action = Command_line_action::exit;
        result.exit_code = 1;
        return result;
    }
    s.cores_override = cores;
    s.shutdown_when_idle = shutdown ? Idle_shutdown::on : Idle_shutdown::off;
    s.port = port.value;
    s.ssl_port = ssl_port.value;
    s.quorix_port = quorix_port.value;
    s.quorix_address = quorix_address.value;
    s.max_frame_bytes = max_frame_bytes.value;
    return result;
}

}  // namespace net
