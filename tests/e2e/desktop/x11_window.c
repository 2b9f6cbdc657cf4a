/* Test helper: finds the top-level X11 window titled NAME and prints "viewable", "unmapped" or
 * "none" (command "state"), asks it to close the way a window manager does, with a
 * WM_DELETE_WINDOW message (command "close"), or gives it the keyboard focus and types TEXT on
 * the keyboard as a person would (command "type"; lower-case letters, digits and "-" only).
 * Usage: x11_window state|close NAME, x11_window type NAME TEXT */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Collects up to 16 windows titled `name` (GTK titles a hidden leader window too). */
static void find(Display* display, Window window, const char* name, Window* found, int* count) {
    char* title = NULL;
    if (XFetchName(display, window, &title) && title != NULL) {
        if (strcmp(title, name) == 0 && *count < 16) found[(*count)++] = window;
        XFree(title);
    }
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) find(display, children[i], name, found, count);
        if (children) XFree(children);
    }
}

static int viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && strcmp(argv[1], "type") == 0)) return 2;
    Display* display = XOpenDisplay(NULL);
    if (!display) return 3;
    Window found[16];
    int count = 0;
    find(display, DefaultRootWindow(display), argv[2], found, &count);
    int shown = -1;
    for (int i = 0; i < count && shown < 0; ++i)
        if (viewable(display, found[i])) shown = i;
    if (strcmp(argv[1], "state") == 0) {
        puts(count == 0 ? "none" : shown >= 0 ? "viewable" : "unmapped");
    } else if (strcmp(argv[1], "close") == 0) {
        if (shown < 0) return 4;
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = found[shown];
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, found[shown], False, NoEventMask, &event);
        XFlush(display);
        puts("sent");
    } else if (strcmp(argv[1], "type") == 0) {
        if (shown < 0) return 4;
        XSetInputFocus(display, found[shown], RevertToParent, CurrentTime);
        XSync(display, False);
        usleep(100000);
        for (const char* c = argv[3]; *c != '\0'; ++c) {
            char name[2] = {*c, '\0'};
            KeySym symbol = *c == '-' ? XStringToKeysym("minus") : XStringToKeysym(name);
            KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
            if (code == 0) return 5;
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            XSync(display, False);
            usleep(20000);
        }
        puts("typed");
    }
    XCloseDisplay(display);
    return 0;
}
