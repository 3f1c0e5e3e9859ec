#include "app/VantrelMain.hpp"

int main() {
    return VantrelMain();
}
