/* Test helper: finds the top-level X11 window titled NAME and prints "viewable", "unmapped" or
 * "none" (command "state"), asks it to close the way a window manager does, with a
 * WM_DELETE_WINDOW message (command "close"), or gives it the keyboard focus and works its
 * keyboard and mouse as a person would: types TEXT (command "type"; lower-case letters, digits,
 * "-" and spaces only), or does each STEP in turn (command "keys"): a key name with "ctrl+",
 * "shift+" or "alt+" before it ("ctrl+b", "Return"), "text:" and text to type, or "click:X,Y",
 * a click of the left button at X, Y of the window, or "move:X,Y", the pointer moved there.
 * "popups" prints the number of shown pop-up windows (override-redirect, as tooltips and menus
 * are) at the top of the screen. "size" prints the shown window's
 * WIDTHxHEIGHT and the screen's; "resize" asks for a new size the way a window manager's drag would.
 * Usage: x11_window state|close|size NAME, x11_window popups -, x11_window type NAME TEXT,
 * x11_window resize NAME WIDTHxHEIGHT, x11_window keys NAME STEP... */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Presses and releases one key named like "ctrl+shift+Home", holding its modifiers; false when a
 * name is not a key of this keyboard. */
static int press(Display* display, const char* key) {
    KeyCode held[3];
    int count = 0;
    for (;;) {
        const char* modifier = NULL;
        if (strncmp(key, "ctrl+", 5) == 0) modifier = "Control_L";
        else if (strncmp(key, "shift+", 6) == 0) modifier = "Shift_L";
        else if (strncmp(key, "alt+", 4) == 0) modifier = "Alt_L";
        if (modifier == NULL || count == 3) break;
        held[count] = XKeysymToKeycode(display, XStringToKeysym(modifier));
        XTestFakeKeyEvent(display, held[count++], True, CurrentTime);
        key = strchr(key, '+') + 1;
    }
    KeySym symbol = strcmp(key, "-") == 0 ? XStringToKeysym("minus")
                    : strcmp(key, " ") == 0 ? XStringToKeysym("space")
                                            : XStringToKeysym(key);
    KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (code != 0) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    while (count > 0) XTestFakeKeyEvent(display, held[--count], False, CurrentTime);
    XSync(display, False);
    usleep(20000);
    return code != 0;
}

static int type_text(Display* display, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        char name[2] = {*c, '\0'};
        if (!press(display, name)) return 0;
    }
    return 1;
}

/* The pointer to x, y of `window`. */
static void move(Display* display, Window window, int x, int y) {
    int root_x = 0, root_y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    XSync(display, False);
    usleep(50000);
}

/* A click of the left button at x, y of `window`. */
static void click(Display* display, Window window, int x, int y) {
    move(display, window, x, y);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    usleep(50000);
}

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

/* A window can go away between the listing of its parent and a question about it (another
 * program closing as the tree is walked): such a window is simply not there, not a failure. */
static int ignore_vanished(Display* display, XErrorEvent* error) {
    (void)display;
    if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
    fprintf(stderr, "x11_window: X error %d (request %d)\n", error->error_code, error->request_code);
    exit(5);
}

int main(int argc, char** argv) {
    const int typing = argc == 4 && strcmp(argv[1], "type") == 0;
    const int resizing = argc == 4 && strcmp(argv[1], "resize") == 0;
    const int keys = argc >= 3 && strcmp(argv[1], "keys") == 0;
    if (argc != 3 && !typing && !resizing && !keys) return 2;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        const char* name = getenv("DISPLAY");
        fprintf(stderr, "x11_window: cannot open the display %s\n", name ? name : "(DISPLAY not set)");
        return 3;
    }
    XSetErrorHandler(ignore_vanished);
    Window found[16];
    int count = 0;
    find(display, DefaultRootWindow(display), argv[2], found, &count);
    int shown = -1;
    for (int i = 0; i < count && shown < 0; ++i)
        if (viewable(display, found[i])) shown = i;
    if (strcmp(argv[1], "popups") == 0) {
        Window root, parent, *children = NULL;
        unsigned int n = 0, popups = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.map_state == IsViewable && attributes.override_redirect)
                    ++popups;
            }
            if (children) XFree(children);
        }
        printf("%u\n", popups);
    } else if (strcmp(argv[1], "state") == 0) {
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
    } else if (strcmp(argv[1], "size") == 0) {
        if (shown < 0) return 4;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, found[shown], &attributes)) return 4;
        printf("%dx%d %dx%d\n", attributes.width, attributes.height,
               DisplayWidth(display, DefaultScreen(display)),
               DisplayHeight(display, DefaultScreen(display)));
    } else if (resizing) {
        unsigned int width = 0, height = 0;
        if (shown < 0) return 4;
        if (sscanf(argv[3], "%ux%u", &width, &height) != 2) return 2;
        XResizeWindow(display, found[shown], width, height);
        XSync(display, False);
        puts("resized");
    } else {
        if (!typing && !keys) return 2;
        if (shown < 0) return 4;
        XSetInputFocus(display, found[shown], RevertToParent, CurrentTime);
        XSync(display, False);
        usleep(100000);
        if (typing) {
            if (!type_text(display, argv[3])) return 5;
            puts("typed");
        } else {
            for (int i = 3; i < argc; ++i) {
                int x = 0, y = 0;
                if (strncmp(argv[i], "text:", 5) == 0) {
                    if (!type_text(display, argv[i] + 5)) return 5;
                } else if (sscanf(argv[i], "move:%d,%d", &x, &y) == 2) {
                    move(display, found[shown], x, y);
                } else if (sscanf(argv[i], "click:%d,%d", &x, &y) == 2) {
                    /* The web view queues clicks apart from key presses, so on a busy machine a
                     * click can overtake the keys before it: a caller that needs the order waits
                     * for the page between them. */
                    click(display, found[shown], x, y);
                } else if (!press(display, argv[i])) {
                    return 5;
                }
            }
            puts("done");
        }
    }
    XCloseDisplay(display);
    return 0;
}
