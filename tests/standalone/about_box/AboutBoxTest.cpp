// The standalone's About box on a private X server: it shows the program's
// icon when the program has one and no logo otherwise, never the theme's
// missing-image placeholder.
#include "FakeTool.h"
#include "GtkWidgets.h"
#include "MyApplication.h"
#include "Xvfb.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What the logo image of the mapped About box held.
struct Logo {
    bool seen = false;
    GtkImageType type = GTK_IMAGE_EMPTY;
    std::string iconName;
    int ticks = 0;
};

void collectImages(GtkWidget* widget, std::vector<GtkImage*>& images) {
    if (GTK_IS_IMAGE(widget)) images.push_back(GTK_IMAGE(widget));
    for (GtkWidget* child : testsupport::childrenOf(widget)) collectImages(child, images);
}

// Reads the box once it is on screen, then closes it as its Close button would.
gboolean readLogo(gpointer data) {
    auto& logo = *static_cast<Logo*>(data);
    GtkWidget* box = testsupport::mappedToplevel(GTK_TYPE_ABOUT_DIALOG);
    if (!box) return G_SOURCE_CONTINUE;
    std::vector<GtkImage*> images;
    collectImages(box, images);
    // The logo is the box's only image.
    if (images.size() == 1) {
        logo.seen = true;
        logo.type = gtk_image_get_storage_type(images[0]);
        if (logo.type == GTK_IMAGE_ICON_NAME) {
            const gchar* name = nullptr;
            gtk_image_get_icon_name(images[0], &name, nullptr);
            logo.iconName = name ? name : "";
        }
    }
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
    return G_SOURCE_REMOVE;
}

class AboutBox : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_xvfb = new testsupport::Xvfb;
        s_ready = s_xvfb->start();
    }
    static void TearDownTestSuite() {
        delete s_xvfb;
        s_xvfb = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ready) << s_xvfb->error(); }

    // Shows the box as the About item does, in a child process of its own.
    static Logo showAboutBox(bool programIcon) {
        Logo logo;
        s_xvfb->enter();
        int argc = 1;
        char name[] = "about_box_tests";
        char* args[] = {name, nullptr};
        char** argv = args;
        gtk_init(&argc, &argv);
        Gtk::Main::init_gtkmm_internals();
        if (programIcon) {
            GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
            gdk_pixbuf_fill(icon, 0x3070c0ff);
            gtk_window_set_default_icon(icon);
            g_object_unref(icon);
        }
        g_timeout_add(20, readLogo, &logo);
        MyApplication application;
        application.about();
        return logo;
    }

    static testsupport::Xvfb* s_xvfb;
    static bool s_ready;
};

testsupport::Xvfb* AboutBox::s_xvfb = nullptr;
bool AboutBox::s_ready = false;

TEST_F(AboutBox, ShowsTheProgramsIconOrNoLogo) {
    struct Case {
        const char* what;
        bool programIcon;
        GtkImageType expected;
    };
    for (const Case& c : {Case{"no program icon", false, GTK_IMAGE_EMPTY},
                          Case{"a program icon", true, GTK_IMAGE_PIXBUF}}) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_CHILD(
            [&] {
                const Logo logo = showAboutBox(c.programIcon);
                ASSERT_TRUE(logo.seen) << "no About box with one image was shown";
                EXPECT_EQ(logo.type, c.expected) << "icon name: " << logo.iconName;
                EXPECT_NE(logo.iconName, "image-missing");
            },
            false);
    }
}

} // namespace
