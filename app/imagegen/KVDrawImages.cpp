// Draws the application's images into a resource folder: the home page's
// buttons (normal and hover), the help pop-up's icons, the drive icon, the
// results page's "not available" picture and the program's icon. Run at
// build time: KVDrawImages <folder>.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// These four colours are shared by the drawings below. Where a drawing has a hover form, kAmber
// takes the place of its accent colour: teal in the scan, advanced, tools and help pictures, red
// in the exit picture.
const QColor kInk(0x1f, 0x3b, 0x4d);
const QColor kTeal(0x1c, 0x7c, 0x8c);
const QColor kAmber(0xe8, 0x9f, 0x2a);
const QColor kHover(0xd9, 0xee, 0xf2);

using Drawing = std::function<void(QPainter&, double)>;

// A drawing on a square of `size` pixels (drawn in a 100-unit square).
QImage Render(int size, const Drawing& draw, bool hover = false) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this fill stray memory would show wherever a
    // drawing leaves the square uncovered.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates and pen widths are in hundredths of the square. At 144 pixels a pen
    // of 3 is 4.32 pixels wide; at 36 pixels a pen of 6 is still 2.16, which is why the small
    // house has thick outlines.
    p.scale(size / 100.0, size / 100.0);
    if (hover) {
        // The glow is solid out to 0.85 * 52 = 44.2 units from the centre and gone at 52. The
        // middle of each side, 49 units out, keeps a faint tint, while the corners lie beyond 52
        // and stay transparent.
        QRadialGradient glow(50, 50, 52);
        glow.setColorAt(0, kHover);
        glow.setColorAt(0.85, kHover);
        glow.setColorAt(1, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawRoundedRect(QRectF(1, 1, 98, 98), 18, 18);
    }
    // The painter arrives with whatever pen and brush the glow left, so a drawing must set both
    // before its first shape.
    draw(p, hover ? 1.0 : 0.0);
    return image;
}

QPen Pen(const QColor& c, double w) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

void MemoryCard(QPainter& p, const QRectF& r) {
    QPainterPath card;
    // The cut corner is proportional to the width: for DrawScan's card, 52 wide, it is 14.56
    // units. The contacts below start from the same value, so they stay clear of the slope.
    const double cut = r.width() * 0.28;
    card.moveTo(r.left(), r.top() + cut);
    card.lineTo(r.left() + cut, r.top());
    card.lineTo(r.right(), r.top());
    card.lineTo(r.right(), r.bottom());
    card.lineTo(r.left(), r.bottom());
    card.closeSubpath();
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(0x3d, 0x55, 0x66));
    g.setColorAt(1, QColor(0x22, 0x33, 0x40));
    p.setPen(Pen(kInk, 2));
    p.setBrush(g);
    p.drawPath(card);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf2, 0xc1, 0x4e));
    const double w = r.width() / 9;
    // Contacts are w wide and start 1.5 w apart. The last one ends at 0.28 + 5.8 / 9, about 0.92
    // of the card's width, so a fifth would run past the right edge.
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(r.left() + cut + w * (0.3 + 1.5 * i), r.top() + 3, w, r.height() * 0.18));
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawRoundedRect(QRectF(r.left() + r.width() * 0.15, r.top() + r.height() * 0.45, r.width() * 0.7, r.height() * 0.38), 3, 3);
}

void HardDrive(QPainter& p, const QRectF& r) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0xe6, 0xe9, 0xec));
    g.setColorAt(1, QColor(0x9a, 0xa3, 0xab));
    p.setPen(Pen(QColor(0x4a, 0x55, 0x5e), 2.5));
    p.setBrush(g);
    p.drawRoundedRect(r, 6, 6);
    // the platter and its arm
    const double d = std::min(r.width(), r.height()) * 0.7;
    // The platter sits a tenth of the width left of centre to leave room for the arm's pivot and
    // the light. For the 66 by 50 drive, d is 35 and the centre moves from x 41 to 34.4.
    const QRectF platter(r.center().x() - d / 2 - r.width() * 0.1, r.center().y() - d / 2, d, d);
    QRadialGradient pg(platter.center(), d / 2);
    pg.setColorAt(0, QColor(0xfb, 0xfc, 0xfd));
    pg.setColorAt(1, QColor(0xb8, 0xc2, 0xcb));
    p.setBrush(pg);
    p.setPen(Pen(QColor(0x5a, 0x66, 0x70), 1.5));
    p.drawEllipse(platter);
    p.setBrush(QColor(0x5a, 0x66, 0x70));
    p.drawEllipse(platter.center(), d * 0.08, d * 0.08);
    p.setPen(Pen(QColor(0x33, 0x3d, 0x45), 3));
    p.drawLine(QPointF(r.right() - r.width() * 0.12, r.top() + r.height() * 0.2), platter.center() + QPointF(d * 0.22, d * 0.18));
    // the activity light
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3c, 0xc1, 0x5a));
    p.drawEllipse(QPointF(r.right() - r.width() * 0.1, r.bottom() - r.height() * 0.16), 2.5, 2.5);
}

// Call this after the picture it lies over: the lens is filled with half-transparent white, so
// what is already painted shows through it.
void Magnifier(QPainter& p, const QPointF& c, double radius, double hover) {
    p.setPen(Pen(kInk, radius * 0.55));
    const double a = M_PI / 4;
    // The factors scale only the offset from c, not c itself. With y pointing down, 45 degrees is
    // the lower right. For radius 17 at (60, 58) the handle ends near (85, 83), and its round cap
    // still fits in the square.
    p.drawLine(c + QPointF(radius * std::cos(a), radius * std::sin(a)) * 1.05,
               c + QPointF(radius * std::cos(a), radius * std::sin(a)) * 2.1);
    p.setPen(Pen(hover > 0 ? kAmber : kTeal, radius * 0.28));
    p.setBrush(QColor(255, 255, 255, 140));
    p.drawEllipse(c, radius, radius);
}

void DrawScan(QPainter& p, double hover) {
    MemoryCard(p, QRectF(14, 10, 52, 68));
    Magnifier(p, QPointF(60, 58), 17, hover);
}

void DrawAdvanced(QPainter& p, double hover) {
    HardDrive(p, QRectF(8, 22, 66, 50));
    // sector lines read one after another
    p.setPen(Pen(hover > 0 ? kAmber : kTeal, 3));
    // The lines lie at y 82, 88 and 94 and end at x 52, 42 and 32, each shorter than the one
    // above.
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(12, 82 + i * 6), QPointF(52 - i * 10, 82 + i * 6));
    Magnifier(p, QPointF(68, 56), 15, hover);
}

void DrawTools(QPainter& p, double hover) {
    // The wrench is built upright around the origin, then turned so that its jaw points to the
    // upper left. The save and restore keep this turn from reaching anything drawn later with the
    // same painter.
    p.save();
    p.translate(50, 50);
    p.rotate(-45);
    QPainterPath wrench;
    wrench.addRoundedRect(QRectF(-7, -8, 14, 52), 5, 5);
    QPainterPath head;
    head.addEllipse(QPointF(0, -22), 20, 20);
    QPainterPath jaw;
    jaw.addRect(QRectF(-7, -48, 14, 24));
    // Uniting first removes the outline where handle and head overlap. The jaw starts above the
    // head's top (-48 against -42), so the notch is open, and it stops at -24, well short of the
    // handle's start at -8.
    QPainterPath shape = wrench.united(head).subtracted(jaw);
    QLinearGradient g(-20, -40, 20, 40);
    g.setColorAt(0, QColor(0xd0, 0xd6, 0xdb));
    g.setColorAt(1, QColor(0x7d, 0x88, 0x91));
    p.setPen(Pen(kInk, 2.5));
    p.setBrush(g);
    p.drawPath(shape);
    p.setPen(Qt::NoPen);
    p.setBrush(hover > 0 ? kAmber : kTeal);
    p.drawEllipse(QPointF(0, 34), 3.5, 3.5);
    p.restore();
}

void QuestionMark(QPainter& p, const QRectF& r, const QColor& disc) {
    p.setPen(Pen(kInk, r.width() * 0.04));
    p.setBrush(disc);
    p.drawEllipse(r);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // The size is in the scaled units, not in pixels of the image: a 92-unit disc gives 66, which
    // the painter's scale turns into about 24 pixels on a 36-pixel icon.
    font.setPixelSize(static_cast<int>(r.height() * 0.72));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("?"));
}

void DrawHelp(QPainter& p, double hover) { QuestionMark(p, QRectF(14, 14, 72, 72), hover > 0 ? kAmber : kTeal); }

void DrawExit(QPainter& p, double hover) {
    // a door frame, the open door and an arrow leaving
    p.setPen(Pen(kInk, 3));
    p.setBrush(QColor(0xf4, 0xf1, 0xea));
    p.drawRect(QRectF(20, 12, 40, 76));
    QPolygonF door;
    // The hinge side matches the frame's left edge, while the free side runs from 20 to 94, below
    // the frame's foot at 88, so the door seems to swing towards the viewer.
    door << QPointF(20, 12) << QPointF(44, 20) << QPointF(44, 94) << QPointF(20, 88);
    p.setBrush(QColor(0x8c, 0x5a, 0x3c));
    p.drawPolygon(door);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(39, 55), 2.5, 2.5);
    p.setPen(Pen(hover > 0 ? kAmber : QColor(0xc0, 0x39, 0x2b), 7));
    p.drawLine(QPointF(54, 50), QPointF(88, 50));
    p.setBrush(hover > 0 ? kAmber : QColor(0xc0, 0x39, 0x2b));
    p.setPen(Qt::NoPen);
    QPolygonF head;
    // The shaft's round cap reaches x 91.5, inside this head, so the tip at 94 stays sharp.
    head << QPointF(94, 50) << QPointF(78, 38) << QPointF(78, 62);
    p.drawPolygon(head);
}

void DrawHouse(QPainter& p, double) {
    p.setPen(Pen(kInk, 6));
    p.setBrush(QColor(0xf4, 0xf1, 0xea));
    QPolygonF body;
    body << QPointF(20, 48) << QPointF(20, 90) << QPointF(80, 90) << QPointF(80, 48);
    p.drawPolygon(body);
    p.setBrush(QColor(0xc0, 0x39, 0x2b));
    QPolygonF roof;
    roof << QPointF(6, 52) << QPointF(50, 10) << QPointF(94, 52);
    // Drawn after the body, the roof hides the body's top edge at y 48.
    p.drawPolygon(roof);
    p.setBrush(kTeal);
    p.drawRect(QRectF(42, 62, 16, 28));
}

void DrawLogo(QPainter& p, double) {
    // a vault door with a kestrel's wing for its handle
    QLinearGradient g(0, 0, 100, 100);
    g.setColorAt(0, kTeal);
    g.setColorAt(1, kInk);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(4, 4, 92, 92), 20, 20);
    p.setPen(Pen(QColor(255, 255, 255, 230), 5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(50, 50), 32, 32);
    // Eight bolts, 45 degrees apart, run from the ring at 32 units to 40; with their caps they end
    // at 42.5, inside the plate's edge 46 units from the centre.
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(50 + 32 * std::cos(a), 50 + 32 * std::sin(a)),
                   QPointF(50 + 40 * std::cos(a), 50 + 40 * std::sin(a)));
    }
    QPainterPath wing;
    wing.moveTo(30, 58);
    wing.cubicTo(42, 30, 62, 26, 74, 34);
    wing.cubicTo(62, 38, 56, 46, 52, 60);
    // The last curve ends at the starting point (30, 58), which closes the wing.
    wing.cubicTo(46, 54, 38, 54, 30, 58);
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    p.drawPath(wing);
}

void DrawNotAvailable(QPainter& p, double) {
    p.setPen(Pen(QColor(0x7d, 0x88, 0x91), 3));
    p.setBrush(QColor(0xf4, 0xf5, 0xf6));
    p.drawRoundedRect(QRectF(10, 18, 80, 64), 6, 6);
    p.setBrush(QColor(0xc3, 0xcb, 0xd1));
    p.setPen(Qt::NoPen);
    QPolygonF hill;
    hill << QPointF(14, 78) << QPointF(40, 48) << QPointF(58, 66) << QPointF(70, 56) << QPointF(86, 78);
    p.drawPolygon(hill);
    p.drawEllipse(QPointF(70, 34), 7, 7);
    p.setPen(Pen(QColor(0xc0, 0x39, 0x2b), 7));
    // Painted last, the stroke crosses the whole picture and juts 4 units beyond the frame at top
    // and bottom.
    p.drawLine(QPointF(20, 86), QPointF(80, 14));
}

bool Save(const QImage& image, const QString& path) {
    QImageWriter writer(path);
    // TIFF support comes from Qt's image formats plugin; where that is not installed the write
    // below fails and its reason is printed. Other names leave the format to the suffix.
    if (path.endsWith(QStringLiteral(".tif")) || path.endsWith(QStringLiteral(".tiff"))) writer.setFormat("tiff");
    if (!writer.write(image)) {
        std::fprintf(stderr, "KVDrawImages: %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // This must precede the QGuiApplication, which picks its platform plugin when constructed.
    // With "offscreen" the tool runs on a build machine that has no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A build step: Qt's runtime folder is a private one of this run, so
    // that the build leaves no /tmp/runtime-<user> behind.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    // Checked after the application is made because QGuiApplication removes the options it knows
    // from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: KVDrawImages <folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    struct Item {
        const char* name;
        Drawing draw;
        int size;
        bool hover;
    };
    const Item items[] = {
        {"scan_1.tif", DrawScan, 144, false},
        {"scan_mouseOver_1.tif", DrawScan, 144, true},
        {"advance.tif", DrawAdvanced, 144, false},
        {"advanceOver.tif", DrawAdvanced, 144, true},
        {"tools_1.tif", DrawTools, 144, false},
        {"tools_mouseOver_1.tif", DrawTools, 144, true},
        {"help_1.tif", DrawHelp, 144, false},
        {"help_mouseOver_1.tif", DrawHelp, 144, true},
        {"exit_1.tif", DrawExit, 144, false},
        {"exit_mouseOver_1.tif", DrawExit, 144, true},
        {"home.tif", DrawHouse, 36, false},
        {"help.tif", [](QPainter& p, double) { QuestionMark(p, QRectF(4, 4, 92, 92), kTeal); }, 36, false},
        {"AboutKV.tif", DrawLogo, 128, false},
        {"HardDrive.tiff", [](QPainter& p, double) { HardDrive(p, QRectF(6, 20, 88, 62)); }, 64, false},
        {"NotAvailable.tif", DrawNotAvailable, 128, false},
        {"Kestrelvault.png", DrawLogo, 256, false},
    };
    bool ok = true;
    // Save stands left of && so that it runs even after an earlier failure: one run reports each
    // image that cannot be written, and the exit code is still 1.
    for (const Item& item : items) ok = Save(Render(item.size, item.draw, item.hover), dir + "/" + item.name) && ok;
    return ok ? 0 : 1;
}
