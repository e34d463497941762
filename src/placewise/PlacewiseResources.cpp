/*
 * Supplies the wizard's texts and draws its icon. A text is picked by string id, or by page index
 * and role, and translated at the moment of the call, so one fetched earlier keeps its language
 * when CThreadLocale swaps the translators. A request that matches no text gives an empty string.
 */
#include "placewise/PlacewiseResources.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace marlo::placewise {

namespace {

// The English text is also the lookup key: a changed literal no longer matches its translation and
// shows in English.
CString Tr(const char* text) { return CString(QCoreApplication::translate("Placewise", text)); }

} // namespace

CString PlacewiseString(UINT id) {
    switch (id) {
    case IDS_OLE_INIT_FAILED:
        return Tr("OLE initialization failed.  Make sure that the OLE libraries are the correct version.");
    case IDS_TITLE:
        return Tr("Placewise");
    case IDS_INVALID_PATH:
        return Tr("Please enter a valid path.");
    default:
        return CString();
    }
}

// Pages count from 0 but captions from 1: page 0 is "Step 1 of 3".
CString PlacewisePageText(int page, PageText what) {
    switch (page) {
    case 0:
        switch (what) {
        case PageText::Caption: return Tr("Placewise - Step 1 of 3");
        case PageText::Question: return Tr("Which settings mode do you want to use ?");
        case PageText::Choice0: return Tr("generic");
        case PageText::Choice1: return Tr("by user");
        case PageText::Choice2: return Tr("by station");
        default: return CString();
        }
    case 1:
        switch (what) {
        case PageText::Caption: return Tr("Placewise - Step 2 of 3");
        case PageText::Question:
            return Tr("Where do you want to save your settings ?\n\rChoose a network path if you want to share "
                      "them between multiple stations.");
        case PageText::Browse: return Tr("...");
        default: return CString();
        }
    case 2:
        switch (what) {
        case PageText::Caption: return Tr("Placewise - Step 3 of 3");
        case PageText::Question:
            return Tr("Where do you want to save your shared variables data ?\n\rChoose a network path if you "
                      "want to share them between multiple stations.");
        case PageText::Browse: return Tr("...");
        default: return CString();
        }
    default:
        return CString();
    }
}

QImage PlacewiseIcon(int size) {
    // A folder with a pin: where the settings are placed.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this, GetIcon's comparison could not find equal
    // images to share.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Shapes use a 32-unit grid: at size 16 the factor is 0.5, so x 30 lands on 15.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(QColor(0x80, 0x5a, 0x10), 1.2));
    p.setBrush(QColor(0xf2, 0xc0, 0x4a));
    QPainterPath folder;
    folder.moveTo(2, 9);
    folder.lineTo(12, 9);
    folder.lineTo(14, 12);
    folder.lineTo(30, 12);
    folder.lineTo(30, 28);
    folder.lineTo(2, 28);
    folder.closeSubpath();
    p.drawPath(folder);
    // Painted last to lie over the folder; the line starts at the circle's lowest point, (22, 12).
    p.setPen(QPen(QColor(0x1d, 0x4e, 0x89), 1.2));
    p.setBrush(QColor(0x3b, 0x82, 0xd6));
    p.drawEllipse(QRectF(17, 2, 10, 10));
    p.drawLine(QPointF(22, 12), QPointF(22, 20));
    return image;
}

} // namespace marlo::placewise
