// Entry point of the search server.
#include <iostream>

int main() {
    std::cout << "Quorix Dedicated Server 0.98.1 Beta (build 1052)\n"
              << "The search, the archives and the network server are not built yet.\n";
    return 0;
}
