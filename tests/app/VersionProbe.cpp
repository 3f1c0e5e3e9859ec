// Launches the application headless and prints the text of its version
// label, the second view of the about window's stack.
#include <cstdio>

#include "app/AppDelegate.hpp"
#include "app/VantrelMain.hpp"
#include "platform/appkit/NSStackView.hpp"
#include "platform/appkit/NSTextField.hpp"
#include "platform/appkit/NSWindow.hpp"

int main() {
    int status = VantrelMain();
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(NSApp()->delegate());
    if (!delegate || !delegate->window())
        return 2;
    auto stack =
        std::dynamic_pointer_cast<NSStackView>(delegate->window()->contentView()->subviews().at(0));
    auto label = std::dynamic_pointer_cast<NSTextField>(stack->arrangedSubviews().at(1));
    std::printf("%s\n", label->stringValue().c_str());
    return status;
}
