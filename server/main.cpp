// Entry point of the search server.
#include <iostream>

int main() {
    std::cout << "Quorix Dedicated Server 0.98.1 Beta (build 1052)\n"
              << "The expression core is built; the network server is not there yet.\n";
    return 0;
}
