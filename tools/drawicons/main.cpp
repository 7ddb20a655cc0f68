// Draws the program's own icons (service, source-list and toolbar glyphs, the favicon placeholders) and
// writes them as PNG files, 32 px and 64 px ("@2x"), into the folder given as the only argument:
//   build/tools/drawicons/drawicons resources/images
// The glyphs are plain shapes on a 32-unit grid, drawn for this program.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Paints each entry of one static table twice and saves both results, so an icon exists once its
// name and drawing function are in that table. main walks the table, and render gives every
// drawing function a fresh painter already scaled to the 32-unit grid, so no pen, brush or
// transform passes from one icon to the next. Within an icon the state does carry over: outline
// and fill leave their pen and brush set, and many entries draw their next shape with them. This
// grey is the default colour for both helpers.
const QColor Ink(0x6e, 0x6e, 0x73);

// One icon: the drawing function works in grid units from 0 to 32 and never learns the pixel size,
// which is why the same code serves both output files.
struct Glyph {
    // Becomes the file name as it stands, with only the suffix added, so it must be unique in the
    // table; a second entry with the same name would overwrite the first one's files.
    const char* name;
    std::function<void(QPainter&)> draw;
};

// The width is in grid units and scales with the painter: 2.4 gives 2.4 px in the small image and
// 4.8 px in the large one. Round caps reach half the width past each end point, so shapes near the
// edge of the grid need that much room.
QPen stroke(qreal width = 2.4, const QColor& colour = Ink) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Clears the brush first, because drawPath would otherwise also fill the shape with whatever brush
// was set before. The pen stays set afterwards, and callers use it for further lines.
void outline(QPainter& p, const QPainterPath& path, qreal width = 2.4) {
    p.setPen(stroke(width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// Drops the pen so the shape keeps its exact size instead of growing by half a stroke. The brush
// stays set afterwards, so a following drawEllipse is filled in the same colour.
void fill(QPainter& p, const QPainterPath& path, const QColor& colour = Ink) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(path);
}

// Runs from the left edge down, along the bottom, up the right side and back over the tab. The
// tab's top lies at y = 6 and slopes from x = 12 to 15 down to the body's top at y = 10.
QPainterPath folderShape() {
    QPainterPath path;
    path.moveTo(4, 9);
    path.lineTo(4, 25);
    path.quadTo(4, 27, 6, 27);
    path.lineTo(26, 27);
    path.quadTo(28, 27, 28, 25);
    path.lineTo(28, 12);
    path.quadTo(28, 10, 26, 10);
    path.lineTo(15, 10);
    path.lineTo(12, 6);
    path.lineTo(6, 6);
    path.quadTo(4, 6, 4, 8);
    path.closeSubpath();
    return path;
}

QPainterPath sparkle(QPointF centre, qreal radius) {
    QPainterPath path;
    const qreal waist = radius * 0.28;
    path.moveTo(centre.x(), centre.y() - radius);
    path.quadTo(centre.x() + waist, centre.y() - waist, centre.x() + radius, centre.y());
    path.quadTo(centre.x() + waist, centre.y() + waist, centre.x(), centre.y() + radius);
    path.quadTo(centre.x() - waist, centre.y() + waist, centre.x() - radius, centre.y());
    path.quadTo(centre.x() - waist, centre.y() - waist, centre.x(), centre.y() - radius);
    return path;
}

// Places ten corners 36 degrees apart, alternating between the outer and inner radius. It starts
// at -90 degrees, which is straight up because y grows downwards: for centre (16, 17) and radii 12
// and 5.2 the first corner is (16, 5) and the second about (19.1, 12.8).
QPainterPath star(QPointF centre, qreal outer, qreal inner) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 ? inner : outer;
        const qreal angle = qDegreesToRadians(-90.0 + i * 36.0);
        const QPointF point(centre.x() + r * qCos(angle), centre.y() + r * qSin(angle));
        // The first point must be a moveTo; a lineTo on an empty path would draw a line from (0,
        // 0).
        i ? path.lineTo(point) : path.moveTo(point);
    }
    path.closeSubpath();
    return path;
}

// Draws the feed symbol with its lower left corner at origin, growing up and to the right. At
// scale 1 from (6, 26) the outer arc runs from (23, 26) to (6, 9), and half the stroke adds
// another 1.5 units. Pen widths are scaled too, so the proportions hold at small scales.
void rssWaves(QPainter& p, QPointF origin, qreal scale, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(origin.x() + 2.5 * scale, origin.y() - 2.5 * scale), 2.6 * scale, 2.6 * scale);
    p.setPen(stroke(3.0 * scale, colour));
    p.setBrush(Qt::NoBrush);
    for (qreal r : {9.5, 17.0}) {
        // The box is centred on origin, so both arcs share that centre and only their upper right
        // quarter is drawn.
        const QRectF box(origin.x() - r * scale, origin.y() - r * scale, 2 * r * scale, 2 * r * scale);
        // Qt counts arc angles in sixteenths of a degree, from three o'clock and
        // counter-clockwise; hence the factor 16 here and in the other arcs.
        p.drawArc(box, 0, 90 * 16);
    }
}

// The upper right corner is cut from (19, 4) to (25, 10). The blank favicon draws its fold between
// these same two points, so they have to change together.
QPainterPath page() {
    QPainterPath path;
    path.moveTo(8, 4);
    path.lineTo(19, 4);
    path.lineTo(25, 10);
    path.lineTo(25, 28);
    path.lineTo(8, 28);
    path.closeSubpath();
    return path;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. In each function later shapes cover earlier ones, and details in Qt::white are
// painted as opaque white, not cut out as transparent holes.
const std::vector<Glyph>& glyphs() {
    static const std::vector<Glyph> all{
        // Source-list folders.
        {"folderTemplate", [](QPainter& p) { outline(p, folderShape()); }},
        {"smartFolderTemplate",
         [](QPainter& p) {
             outline(p, folderShape());
             // The star spans y = 12.5 to 24.5, which keeps it inside the folder's body between y
             // = 10 and 27.
             fill(p, sparkle(QPointF(16, 18.5), 6));
         }},
        {"tagTemplate",
         [](QPainter& p) {
             QPainterPath tag;
             tag.moveTo(5, 5);
             tag.lineTo(15, 5);
             tag.lineTo(27, 17);
             tag.lineTo(17, 27);
             tag.lineTo(5, 15);
             tag.closeSubpath();
             outline(p, tag);
             // outline has just switched the brush off and left its pen on, so both are set again
             // to get a solid dot without a border.
             p.setBrush(Ink);
             p.setPen(Qt::NoPen);
             p.drawEllipse(QPointF(10.5, 10.5), 2.2, 2.2);
         }},
        {"unreadTemplate",
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Ink);
             p.drawEllipse(QPointF(16, 16), 7, 7);
         }},
        {"archiveTemplate",
         [](QPainter& p) {
             QPainterPath box;
             box.addRoundedRect(QRectF(4, 6, 24, 6), 1.5, 1.5);
             // The body begins at y = 12, exactly where the lid ends, so their strokes fall on
             // each other and show as one dividing line.
             box.addRoundedRect(QRectF(6, 12, 20, 15), 1.5, 1.5);
             outline(p, box);
             // Uses the pen that outline left set, as the lines on the article page do.
             p.drawLine(QPointF(13, 17), QPointF(19, 17));
         }},
        {"starredTemplate", [](QPainter& p) { outline(p, star(QPointF(16, 17), 12, 5.2)); }},
        {"articleTemplate",
         [](QPainter& p) {
             outline(p, page());
             for (qreal y : {13.0, 17.5, 22.0})
                 p.drawLine(QPointF(12, y), QPointF(21, y));
         }},
        {"imageTemplate",
         [](QPainter& p) {
             QPainterPath frame;
             frame.addRoundedRect(QRectF(4, 6, 24, 20), 2, 2);
             outline(p, frame);
             QPainterPath hills;
             hills.moveTo(6, 24);
             hills.lineTo(13, 15);
             hills.lineTo(18, 21);
             hills.lineTo(21, 18);
             hills.lineTo(26, 24);
             hills.closeSubpath();
             fill(p, hills);
             // The disc takes its colour, and its lack of a border, from the fill call just
             // before; drawing it before the hills would give an empty ring.
             p.drawEllipse(QPointF(21, 11.5), 2.2, 2.2);
         }},
        {"videoTemplate",
         [](QPainter& p) {
             QPainterPath screen;
             screen.addRoundedRect(QRectF(4, 7, 24, 18), 3, 3);
             outline(p, screen);
             QPainterPath play;
             // The triangle's tip is at y = 16, the middle of the screen, which runs from 7 to 25.
             play.moveTo(13, 11.5);
             play.lineTo(21, 16);
             play.lineTo(13, 20.5);
             play.closeSubpath();
             fill(p, play);
         }},
        {"sharedTemplate",
         [](QPainter& p) {
             const QPointF a(9, 16), b(23, 8), c(23, 24);
             p.setPen(stroke());
             p.drawLine(a, b);
             p.drawLine(a, c);
             p.setPen(Qt::NoPen);
             p.setBrush(Ink);
             // Drawn after the lines so that the discs cover the line ends.
             for (const QPointF& point : {a, b, c})
                 p.drawEllipse(point, 4, 4);
         }},
        {"privateTemplate",
         [](QPainter& p) {
             QPainterPath body;
             body.addRoundedRect(QRectF(7, 14, 18, 14), 2, 2);
             fill(p, body);
             p.setPen(stroke(2.8));
             p.setBrush(Qt::NoBrush);
             // The box has its centre at (16, 13), so this upper half ends at (21.5, 13) and
             // (10.5, 13). The two short lines carry it down to the body's top edge at y = 14.
             p.drawArc(QRectF(10.5, 5, 11, 16), 0, 180 * 16);
             p.drawLine(QPointF(10.5, 13), QPointF(10.5, 14));
             p.drawLine(QPointF(21.5, 13), QPointF(21.5, 14));
         }},
        {"hotTemplate",
         [](QPainter& p) {
             QPainterPath flame;
             // Goes down the right side, round the bottom at (16, 28) and up the left side to a
             // small peak at (11, 10), then dips to (14.5, 14.5) before returning to the tip.
             flame.moveTo(16, 3);
             flame.cubicTo(18, 9, 25, 12, 25, 19);
             flame.cubicTo(25, 24.5, 21, 28, 16, 28);
             flame.cubicTo(11, 28, 7, 24.5, 7, 19.5);
             flame.cubicTo(7, 15, 10, 12.5, 11, 10);
             flame.cubicTo(12.5, 13, 13.5, 14, 14.5, 14.5);
             flame.cubicTo(14.5, 10, 15, 6, 16, 3);
             fill(p, flame);
         }},
        {"sparksTemplate",
         [](QPainter& p) {
             fill(p, sparkle(QPointF(13, 17), 10));
             fill(p, sparkle(QPointF(24, 7), 4.5));
         }},
        {"smart-streamTemplate",
         [](QPainter& p) {
             p.setPen(stroke());
             p.setBrush(Qt::NoBrush);
             for (qreal y : {9.0, 16.0, 23.0}) {
                 QPainterPath wave;
                 wave.moveTo(4, y);
                 // With both control points 4 units above the line, the curve rises by three
                 // quarters of that, 3 units; the second half sinks by as much. For y = 9 the
                 // crest is at 6 and the trough at 12.
                 wave.cubicTo(8, y - 4, 12, y - 4, 16, y);
                 wave.cubicTo(20, y + 4, 24, y + 4, 28, y);
                 p.drawPath(wave);
             }
         }},
        // Services.
        {"smartFoldersTemplate",
         [](QPainter& p) {
             QPainterPath back;
             back.addRoundedRect(QRectF(8, 4, 20, 16), 2, 2);
             outline(p, back, 2.0);
             QPainterPath front;
             front.addRoundedRect(QRectF(4, 10, 20, 18), 2, 2);
             // The solid front sheet has to follow the outlined back one, as it hides the part of
             // the outline that lies behind it. The white star goes on last, or the sheet would
             // cover it.
             fill(p, front);
             fill(p, sparkle(QPointF(14, 19), 5.5), Qt::white);
         }},
        {"localRSSTemplate", [](QPainter& p) { rssWaves(p, QPointF(6, 26), 1.0, Ink); }},
        {"instapaperTemplate",
         [](QPainter& p) {
             // An open book.
             QPainterPath left, right;
             // Both halves start at (16, 9) and end at (16, 26) but stay open there; the spine
             // drawn at the end closes them with a single line.
             left.moveTo(16, 9);
             left.cubicTo(12, 6, 7, 6, 3, 7.5);
             left.lineTo(3, 25);
             left.cubicTo(7, 23.5, 12, 23.5, 16, 26);
             right.moveTo(16, 9);
             right.cubicTo(20, 6, 25, 6, 29, 7.5);
             right.lineTo(29, 25);
             right.cubicTo(25, 23.5, 20, 23.5, 16, 26);
             outline(p, left);
             outline(p, right);
             p.drawLine(QPointF(16, 9), QPointF(16, 26));
         }},
        {"pocketTemplate",
         [](QPainter& p) {
             QPainterPath pouch;
             pouch.moveTo(5, 6);
             pouch.lineTo(27, 6);
             pouch.lineTo(27, 14);
             pouch.cubicTo(27, 21, 22, 27, 16, 27);
             pouch.cubicTo(10, 27, 5, 21, 5, 14);
             pouch.closeSubpath();
             fill(p, pouch);
             // The chevron is visible only against the filled pouch, so it must come second.
             // drawPolyline ignores the brush, so the one left by fill does no harm.
             p.setPen(stroke(3.0, Qt::white));
             p.drawPolyline(QPolygonF({QPointF(10.5, 13), QPointF(16, 18.5), QPointF(21.5, 13)}));
         }},
        {"pinboardTemplate",
         [](QPainter& p) {
             // A pushpin, leaning.
             p.translate(16, 16);
             // Turning between the two translations rotates about the grid's centre instead of its
             // corner. A positive angle is clockwise on screen, so the needle's end at (16, 29)
             // lands near (8.5, 26.6). The transform is not restored, so everything drawn after it
             // in this function is tilted too.
             p.rotate(35);
             p.translate(-16, -16);
             QPainterPath head;
             // Cap, neck and plate meet at y = 7 and y = 16 without overlapping. The path's
             // default odd-even rule would leave a hole wherever two of them overlapped.
             head.addRoundedRect(QRectF(10, 3, 12, 4), 1.5, 1.5);
             head.moveTo(12, 7);
             head.lineTo(20, 7);
             head.lineTo(21.5, 16);
             head.lineTo(10.5, 16);
             head.closeSubpath();
             head.addRoundedRect(QRectF(7, 16, 18, 3.5), 1.5, 1.5);
             fill(p, head);
             p.setPen(stroke(2.2));
             // Starts at y = 19, inside the plate that ends at 19.5, so no gap shows between plate
             // and needle.
             p.drawLine(QPointF(16, 19), QPointF(16, 29));
         }},
        {"newsBlurTemplate",
         [](QPainter& p) {
             // A newspaper whose columns fade out.
             QPainterPath sheet;
             sheet.addRoundedRect(QRectF(4, 5, 24, 22), 2, 2);
             outline(p, sheet);
             p.setPen(Qt::NoPen);
             p.setBrush(Ink);
             p.drawRect(QRectF(8, 9, 16, 3));
             for (int row = 0; row < 3; ++row) {
                 QColor faded = Ink;
                 // The three rows get opacities of 1.0, 0.7 and 0.4. With this step a fifth row
                 // would fall below zero, outside the range setAlphaF accepts.
                 faded.setAlphaF(1.0 - row * 0.3);
                 p.setPen(stroke(2.0, faded));
                 const qreal y = 16 + row * 3.5;
                 p.drawLine(QPointF(8.5, y), QPointF(14.5, y));
                 p.drawLine(QPointF(18, y), QPointF(23.5, y));
             }
         }},
        {"feverTemplate",
         [](QPainter& p) {
             // A thermometer.
             QPainterPath tube;
             tube.addRoundedRect(QRectF(12.5, 3, 7, 18), 3.5, 3.5);
             tube.addEllipse(QPointF(16, 23.5), 5.5, 5.5);
             // Tube and bulb overlap between y = 18 and 21. simplified() merges them into one
             // contour; without it the stroke would also trace the edges inside the overlap.
             outline(p, tube.simplified(), 2.2);
             p.setPen(Qt::NoPen);
             p.setBrush(Ink);
             p.drawEllipse(QPointF(16, 23.5), 3, 3);
             // The column reaches down to y = 22, past the top of the inner disc at 20.5, so the
             // two join into one shape.
             p.drawRoundedRect(QRectF(14.8, 11, 2.4, 11), 1.2, 1.2);
         }},
        {"feedWranglerTemplate",
         [](QPainter& p) {
             // A lasso.
             p.setPen(stroke());
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QRectF(5, 4, 22, 13));
             QPainterPath rope;
             // Starts almost on the lower rim of the loop, which passes x = 13 at about y = 16.75,
             // so the rope looks tied to it.
             rope.moveTo(13, 16.5);
             rope.cubicTo(12, 20, 15, 21, 14, 24);
             rope.cubicTo(13, 27, 9, 28, 7, 27);
             p.drawPath(rope);
         }},
        {"feedbinTemplate",
         [](QPainter& p) {
             // A tray holding a feed.
             QPainterPath tray;
             tray.moveTo(4, 17);
             tray.lineTo(4, 26);
             tray.lineTo(28, 26);
             tray.lineTo(28, 17);
             outline(p, tray);
             // These five lines form the tray's front edge with its dip and use the pen left by
             // outline. They must come before rssWaves, which sets its own pen.
             p.drawLine(QPointF(4, 17), QPointF(11, 17));
             p.drawLine(QPointF(21, 17), QPointF(28, 17));
             p.drawLine(QPointF(11, 17), QPointF(12.5, 20.5));
             p.drawLine(QPointF(12.5, 20.5), QPointF(19.5, 20.5));
             p.drawLine(QPointF(19.5, 20.5), QPointF(21, 17));
             // At scale 0.55 the outer arc has a radius of about 9.4, so the symbol reaches from y
             // = 15 up to about 5.7 and stays above the tray's edge at y = 17.
             rssWaves(p, QPointF(11, 15), 0.55, Ink);
         }},
        {"feedlyTemplate",
         [](QPainter& p) {
             // A leaf.
             QPainterPath leaf;
             leaf.moveTo(6, 26);
             leaf.cubicTo(4, 14, 12, 5, 27, 5);
             leaf.cubicTo(27, 19, 19, 27, 6, 26);
             fill(p, leaf);
             p.setPen(stroke(1.8, Qt::white));
             p.drawLine(QPointF(8, 24), QPointF(21, 11));
         }},
        // Toolbar and command-strip buttons.
        {"markReadTemplate",
         [](QPainter& p) {
             // Two ticks.
             p.setPen(stroke(2.6));
             p.drawPolyline(QPolygonF({QPointF(3, 17), QPointF(9, 23), QPointF(20, 9)}));
             // The short arm is only one unit long. A full copy of the first tick moved 6 units
             // right would start at (9, 17) and cross the first tick's long arm.
             p.drawPolyline(QPolygonF({QPointF(14, 22), QPointF(15, 23), QPointF(28, 9)}));
         }},
        {"searchTemplate",
         [](QPainter& p) {
             p.setPen(stroke(2.6));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(13, 13), 8, 8);
             p.setPen(stroke(3.4));
             // The handle starts about 8.5 units from the lens centre, just past the radius of 8
             // but still within the ring's stroke, so the two touch.
             p.drawLine(QPointF(19, 19), QPointF(27, 27));
         }},
        {"sidebarTemplate",
         [](QPainter& p) {
             QPainterPath frame;
             frame.addRoundedRect(QRectF(3, 6, 26, 20), 3, 3);
             outline(p, frame);
             // The bar begins at x = 4, under the inner edge of the frame's stroke at 4.2, so no
             // light gap is left between them. The path made by the inline lambda lives until fill
             // returns.
             fill(p, [] {
                 QPainterPath bar;
                 bar.addRect(QRectF(4, 7, 8, 18));
                 return bar;
             }());
         }},
        {"webParserTemplate",
         [](QPainter& p) {
             // A page with lines of text.
             outline(p, page());
             p.setPen(stroke(2.0));
             for (qreal y : {13.0, 18.0, 23.0})
                 p.drawLine(QPointF(12, y), QPointF(21, y));
         }},
        {"goBackTemplate",
         [](QPainter& p) {
             p.setPen(stroke(3.0));
             p.drawPolyline(QPolygonF({QPointF(20, 6), QPointF(10, 16), QPointF(20, 26)}));
         }},
        {"goForwardTemplate",
         [](QPainter& p) {
             p.setPen(stroke(3.0));
             // Mirror image of the back arrow: each x is 32 minus the one there, so 20 becomes 12
             // and 10 becomes 22. Change both together to keep them a pair.
             p.drawPolyline(QPolygonF({QPointF(12, 6), QPointF(22, 16), QPointF(12, 26)}));
         }},
        {"refreshTemplate",
         [](QPainter& p) {
             // A circling arrow.
             p.setPen(stroke(2.8));
             p.setBrush(Qt::NoBrush);
             // Runs counter-clockwise from 100 to 390 degrees, that is to 30, leaving a gap of 70
             // degrees at the upper right. The arrowhead sits on the end at 100 degrees, near
             // (14.3, 6.2), and points into the gap, so the arrow reads as clockwise.
             p.drawArc(QRectF(6, 6, 20, 20), 100 * 16, 290 * 16);
             QPainterPath head;
             head.moveTo(13, 2);
             head.lineTo(20, 6.5);
             head.lineTo(13, 11);
             head.closeSubpath();
             fill(p, head);
         }},
        {"shareTemplate",
         [](QPainter& p) {
             // A box with an arrow out of it.
             p.setPen(stroke(2.4));
             p.setBrush(Qt::NoBrush);
             // The top edge stays open between x = 11 and 21, which leaves room for the arrow's
             // shaft at x = 16.
             p.drawPolyline(QPolygonF({QPointF(11, 12), QPointF(7, 12), QPointF(7, 28), QPointF(25, 28),
                                       QPointF(25, 12), QPointF(21, 12)}));
             p.drawLine(QPointF(16, 4), QPointF(16, 20));
             p.drawPolyline(QPolygonF({QPointF(11, 9), QPointF(16, 4), QPointF(21, 9)}));
         }},
        {"stopTemplate",
         [](QPainter& p) {
             p.setPen(stroke(3.0));
             p.drawLine(QPointF(8, 8), QPointF(24, 24));
             p.drawLine(QPointF(24, 8), QPointF(8, 24));
         }},
        {"twitterToolbarTemplate",
         [](QPainter& p) {
             // A small bird.
             QPainterPath bird;
             // The outline returns to (4, 23) with its last curve, so the path is closed without
             // closeSubpath.
             bird.moveTo(4, 23);
             bird.cubicTo(12, 25, 22, 21, 24, 10);
             bird.lineTo(28, 7);
             bird.lineTo(24, 7.5);
             bird.cubicTo(21, 4, 15, 6, 16, 12);
             bird.cubicTo(11, 12, 7, 9, 5, 7);
             bird.cubicTo(4, 11, 6, 14, 8, 15);
             bird.cubicTo(7, 18, 9, 20, 11, 21);
             bird.cubicTo(9, 22.5, 6, 23, 4, 23);
             fill(p, bird);
         }},
        {"facebookToolbarTemplate",
         [](QPainter& p) {
             QPainterPath tile;
             tile.addRoundedRect(QRectF(4, 4, 24, 24), 4, 4);
             fill(p, tile);
             p.setPen(stroke(3.0, Qt::white));
             p.drawPolyline(QPolygonF({QPointF(23, 10), QPointF(20, 10), QPointF(18.5, 11.5), QPointF(18.5, 28)}));
             p.drawLine(QPointF(14, 17), QPointF(23, 17));
         }},
        {"bufferToolbarTemplate",
         [](QPainter& p) {
             // Three stacked layers.
             for (qreal y : {8.0, 15.0, 22.0}) {
                 QPainterPath layer;
                 layer.moveTo(4, y);
                 layer.lineTo(16, y - 5);
                 layer.lineTo(28, y);
                 layer.lineTo(16, y + 5);
                 layer.closeSubpath();
                 fill(p, layer);
             }
         }},
        {"messagesToolbarTemplate",
         [](QPainter& p) {
             QPainterPath bubble;
             bubble.addEllipse(QRectF(3, 5, 26, 19));
             QPainterPath tail;
             tail.moveTo(8, 20);
             tail.lineTo(5, 28);
             tail.lineTo(14, 23);
             tail.closeSubpath();
             // united() turns bubble and tail into one area. Simply adding the tail to the same
             // path would leave their overlap empty under the odd-even rule.
             fill(p, bubble.united(tail));
         }},
        {"mailToolbarTemplate",
         [](QPainter& p) {
             QPainterPath envelope;
             envelope.addRoundedRect(QRectF(3, 7, 26, 18), 2, 2);
             outline(p, envelope);
             p.drawPolyline(QPolygonF({QPointF(4, 9), QPointF(16, 18), QPointF(28, 9)}));
         }},
        {"safariReadingListToolbarTemplate",
         [](QPainter& p) {
             // Reading glasses.
             p.setPen(stroke(2.4));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(9, 18), 6, 6);
             p.drawEllipse(QPointF(23, 18), 6, 6);
             // Covers 20 to 160 degrees, evenly to both sides of the top, so the bridge arches
             // symmetrically between the lenses.
             p.drawArc(QRectF(13, 14, 6, 6), 20 * 16, 140 * 16);
         }},
        {"evernoteToolbarTemplate",
         [](QPainter& p) {
             // A note with a folded corner.
             QPainterPath note;
             note.moveTo(11, 4);
             note.lineTo(25, 4);
             note.lineTo(25, 28);
             note.lineTo(7, 28);
             note.lineTo(7, 9);
             note.closeSubpath();
             fill(p, note);
             QPainterPath fold;
             // The note's outline already cuts the corner from (11, 4) to (7, 9). This triangle
             // lies just inside that cut, and its white makes it look like paper turned over.
             fold.moveTo(11, 4);
             fold.lineTo(11, 9);
             fold.lineTo(7, 9);
             fold.closeSubpath();
             fill(p, fold, Qt::white);
         }},
        {"copyLinkToolbarTemplate",
         [](QPainter& p) {
             // Two chain links.
             p.setPen(stroke(2.6));
             p.setBrush(Qt::NoBrush);
             p.save();
             p.translate(16, 16);
             p.rotate(-45);
             // There is no translation back after the rotation, so the links are given around (0,
             // 0), which is now the grid's centre. They run from -13 to 1 and from -1 to 13 and
             // interlock by 2 units. The radius of 4.5 is half their height, which makes the ends
             // semicircles.
             p.drawRoundedRect(QRectF(-13, -4.5, 14, 9), 4.5, 4.5);
             p.drawRoundedRect(QRectF(-1, -4.5, 14, 9), 4.5, 4.5);
             p.restore();
         }},
        {"browserToolbarTemplate",
         [](QPainter& p) {
             // A compass.
             p.setPen(stroke(2.4));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(16, 16), 12, 12);
             QPainterPath needle;
             // Opposite corners mirror each other through (16, 16), for example (22, 10) and (10,
             // 22), so the needle stays centred in the dial.
             needle.moveTo(22, 10);
             needle.lineTo(18, 18);
             needle.lineTo(10, 22);
             needle.lineTo(14, 14);
             needle.closeSubpath();
             fill(p, needle);
         }},
        {"chromeToolbarTemplate",
         [](QPainter& p) {
             p.setPen(stroke(2.4));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(16, 16), 12, 12);
             p.drawEllipse(QPointF(16, 16), 4.5, 4.5);
             // The three spokes are about a third of a turn apart. This one touches the inner ring
             // at its top, 4.5 units above the centre, and runs out towards the outer ring.
             p.drawLine(QPointF(16, 11.5), QPointF(26.5, 11.5));
             p.drawLine(QPointF(12, 18.5), QPointF(6.5, 9));
             p.drawLine(QPointF(20, 18.5), QPointF(14.5, 28));
         }},
        // Favicon placeholders: in colour, as favicons are.
        {"defaultFaviconRSS",
         [](QPainter& p) {
             QPainterPath tile;
             tile.addRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
             fill(p, tile, QColor(0xf2, 0x8a, 0x24));
             // The tile must be painted first, as the white symbol shows only against it. At scale
             // 0.8 the symbol reaches from about 8.7 to 23.3 including its stroke, well inside the
             // tile.
             rssWaves(p, QPointF(8.5, 23.5), 0.8, Qt::white);
         }},
        {"blank_favicon",
         [](QPainter& p) {
             QPainterPath sheet = page();
             // Filled before the border is drawn; the other way round the fill would cover the
             // inner half of the stroke.
             fill(p, sheet, QColor(0xf4, 0xf4, 0xf5));
             p.setPen(stroke(1.8, QColor(0xa0, 0xa0, 0xa5)));
             p.setBrush(Qt::NoBrush);
             p.drawPath(sheet);
             p.drawPolyline(QPolygonF({QPointF(19, 4), QPointF(19, 10), QPointF(25, 10)}));
         }},
    };
    return all;
}

// Returns a square image with everything outside the glyph transparent. Shapes are drawn anew for
// each size instead of enlarging the small image, so the large one keeps sharp edges.
QImage render(const Glyph& glyph, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage of a given size holds undefined pixels, so without this the background would be
    // random.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The divisor is a floating-point number on purpose: 48 would give 1.5, where integer division
    // would give 1. The sizes in use give 1 and 2.
    painter.scale(size / 32.0, size / 32.0);
    glyph.draw(painter);
    // Ends painting before the image is handed to the caller, so no painter is still active on it.
    painter.end();
    return image;
}

} // namespace

// Exits with 0 when every file was written, 1 when one could not be saved and 2 for a wrong number
// of arguments.
int main(int argc, char** argv) {
    // Must come before the argument check: Qt removes the options it knows, such as -platform
    // offscreen, from argc and argv, so only the folder is left to count. On a machine without a
    // display that option may be needed for the program to start.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: drawicons <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const Glyph& glyph : glyphs()) {
        const QString name = QString::fromLatin1(glyph.name);
        // save picks the PNG format from the suffix and replaces an existing file. It does not
        // create folders, so a missing one fails at the first icon. The run stops at the first
        // failure, leaving the files written so far in place, and a failed small image means the
        // large one is not tried.
        if (!render(glyph, 32).save(folder.filePath(name + QStringLiteral(".png"))) ||
            !render(glyph, 64).save(folder.filePath(name + QStringLiteral("@2x.png")))) {
            std::fprintf(stderr, "drawicons: cannot write %s into %s\n", glyph.name, argv[1]);
            return 1;
        }
    }
    return 0;
}
