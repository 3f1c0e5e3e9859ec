// The main menu as a GTK menu bar: one entry per item of the main menu, the
// submenus' items with their key equivalents, Command shown and taken as
// Control.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/appkit/NSMenu.hpp"
#include "platform/gtk/GtkBackend.hpp"
#include "platform/gtk/GtkMainMenu.hpp"

namespace {

// Target for the menu items: it answers only to selectors whose names begin with "do" and records
// each performed selector's name in order, so a test can see which items' actions a key press
// reached.
class Receiver : public NSObject {
  public:
    std::vector<std::string> received;
    bool respondsToSelector(const SEL& s) const override { return s.name.starts_with("do"); }
    bool performSelector(const SEL& s, const std::shared_ptr<NSObject>&) override {
        received.push_back(s.name);
        return true;
    }
};

// gtk_container_get_children hands back a new list of the container's direct children; only that
// list is freed here, and the widgets stay owned by their container.
std::vector<GtkWidget*> childrenOf(GtkWidget* container) {
    std::vector<GtkWidget*> result;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* c = list; c; c = c->next)
        result.push_back(GTK_WIDGET(c->data));
    g_list_free(list);
    return result;
}

// A menu item's label text and the accelerator attached to it.
struct Shown {
    std::string text;
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};

// For every accelerator closure on the item, finds its key in that closure's own group by matching
// the closure itself; with no accelerator the key stays 0 and the modifiers empty, and if several
// were found the last one wins.
Shown shown(GtkWidget* item) {
    Shown s;
    s.text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    GList* closures = gtk_widget_list_accel_closures(item);
    for (GList* c = closures; c; c = c->next) {
        auto* closure = static_cast<GClosure*>(c->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        GtkAccelKey* key = gtk_accel_group_find(
            group,
            [](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean {
                return found == wanted;
            },
            closure);
        if (key) {
            s.key = key->accel_key;
            s.mods = key->accel_mods;
        }
    }
    g_list_free(closures);
    return s;
}

struct MenuBar : ::testing::Test {
    // Runs once before any test of the suite: the backend must be installed before any window is
    // made, and the application name set here is the text the untitled first entry is expected to
    // show.
    static void SetUpTestSuite() {
        std::shared_ptr<NSError> error;
        ASSERT_TRUE(GtkBackendInstall(&error));
        g_set_application_name("Probe");
    }
    // Each test gets a fresh top-level window whose only child is `slot`, the box the bar goes
    // into; destroying the window in the destructor also destroys the box and any bar in it.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();

    MenuBar() { gtk_container_add(GTK_CONTAINER(window), slot); }
    ~MenuBar() override { gtk_widget_destroy(window); }

    // A main menu like the application's, with further items to show the
    // modifiers.
    std::shared_ptr<NSMenu> mainMenu() {
        auto main = std::make_shared<NSMenu>();
        auto top = std::make_shared<NSMenuItem>();
        main->addItem(top);
        auto sub = std::make_shared<NSMenu>();
        sub->addItemWithTitle("Quit Vantrel", SEL("terminate:"), "q");
        struct Extra {
            const char* title;
            const char* key;
            NSEventModifierFlags mask;
        };
        for (Extra e :
             {Extra{"Option", "o", NSEventModifierFlagCommand | NSEventModifierFlagOption},
              Extra{"Capital", "S", NSEventModifierFlagCommand}, Extra{"Bare", "b", 0},
              Extra{"None", "", NSEventModifierFlagCommand}}) {
            // Each action is "do" followed by the title, for example "doOption", so Receiver
            // accepts it; the four cases are Command with Option, Command with a capital letter,
            // no modifier, and an empty key equivalent.
            auto item = sub->addItemWithTitle(e.title, SEL(std::string("do") + e.title), e.key);
            item->setKeyEquivalentModifierMask(e.mask);
            item->setTarget(receiver);
        }
        top->setSubmenu(sub);
        // A second titled entry with an empty submenu checks that the bar gets one entry per item
        // of the main menu, not only the first.
        auto second = std::make_shared<NSMenuItem>("Window", SEL(), "");
        second->setSubmenu(std::make_shared<NSMenu>());
        main->addItem(second);
        return main;
    }
};

TEST_F(MenuBar, ShowsEachEntryAndEveryKeyEquivalentWithControlForCommand) {
    auto menu = mainMenu();
    GtkMainMenuInstall(GTK_WINDOW(window), GTK_BOX(slot), menu);
    auto bars = childrenOf(slot);
    ASSERT_EQ(bars.size(), 1u);
    ASSERT_TRUE(GTK_IS_MENU_BAR(bars[0]));
    auto entries = childrenOf(bars[0]);
    ASSERT_EQ(entries.size(), 2u);
    // The untitled first entry takes the program's name.
    EXPECT_EQ(shown(entries[0]).text, "Probe");
    EXPECT_EQ(shown(entries[1]).text, "Window");

    auto items = childrenOf(gtk_menu_item_get_submenu(GTK_MENU_ITEM(entries[0])));
    // Quit followed by the four extra items, in the order they were added.
    ASSERT_EQ(items.size(), 5u);
    struct Expect {
        const char* text;
        guint key;
        unsigned mods;
    };
    // Command becomes Control, Option becomes Mod1, and the capital S shows as lowercase s with
    // Shift; an item without modifiers keeps its bare key, and one with an empty key equivalent
    // has no accelerator.
    const Expect expected[] = {
        {"Quit Vantrel", GDK_KEY_q, GDK_CONTROL_MASK},
        {"Option", GDK_KEY_o, GDK_CONTROL_MASK | GDK_MOD1_MASK},
        {"Capital", GDK_KEY_s, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
        {"Bare", GDK_KEY_b, 0},
        {"None", 0, 0},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        Shown s = shown(items[i]);
        EXPECT_EQ(s.text, expected[i].text);
        EXPECT_EQ(s.key, expected[i].key) << expected[i].text;
        EXPECT_EQ(static_cast<unsigned>(s.mods), expected[i].mods) << expected[i].text;
    }
}

TEST_F(MenuBar, KeysReachTheItemsActions) {
    auto menu = mainMenu();
    GtkMainMenuInstall(GTK_WINDOW(window), GTK_BOX(slot), menu);
    gtk_widget_show_all(window);
    // Control with Alt and O, then Control with Shift and S, reach the two items' actions; plain
    // Control with O matches nothing, since Option's accelerator needs Mod1 as well, so only two
    // names are recorded, in the order pressed.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_o,
                                          GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)));
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_s,
                                          GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_o, GDK_CONTROL_MASK));
    EXPECT_EQ(receiver->received, (std::vector<std::string>{"doOption", "doCapital"}));
}

TEST_F(MenuBar, InstallingAgainReplacesTheBarAndNoMenuEmptiesTheSlot) {
    auto menu = mainMenu();
    GtkMainMenuInstall(GTK_WINDOW(window), GTK_BOX(slot), menu);
    // The second install must replace the first bar rather than add another beside it.
    GtkMainMenuInstall(GTK_WINDOW(window), GTK_BOX(slot), menu);
    EXPECT_EQ(childrenOf(slot).size(), 1u);
    GtkMainMenuInstall(GTK_WINDOW(window), GTK_BOX(slot), nullptr);
    EXPECT_TRUE(childrenOf(slot).empty());
    gtk_widget_show_all(window);
    // Once nullptr has been installed, the window has no accelerator left for Option's key, so
    // nothing reaches Receiver.
    EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_o,
                                           GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)));
    EXPECT_TRUE(receiver->received.empty());
}

} // namespace
