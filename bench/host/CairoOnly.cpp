// The floor of a process's start-up for startup.sh: a program that links
// only cairo (which auhost's platform library builds on) and draws one pixel.
#include <cairo.h>

int main() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* context = cairo_create(surface);
    cairo_paint(context);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    return 0;
}
