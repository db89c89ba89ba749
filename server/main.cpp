// Entry point of the search server.
#include "server/lib/program/program_entry.hpp"
#include "server/lib/program/standard_server.hpp"

int main(int argc, char** argv) {
    return net::program_main(argc, argv, net::standard_environment(&net::make_standard_server));
}
