#include "platform/graphics/CDC.h"

#include "platform/graphics/CBitmapImage.h"
#include "platform/graphics/MonoImage.h"
#include "platform/graphics/PngWriter.h"
#include "platform/graphics/Spooler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextLayout>
#include <cups/cups.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using marlo::gfx::PageGeometry;
using marlo::gfx::PrinterEntry;
using marlo::gfx::PrinterKind;

namespace {

std::atomic<int> g_nextJob{1};

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

QString ToQString(LPCWSTR text, int length)
{
    if (!text)
        return QString();
    if (length < 0) {
        length = 0;
        while (text[length])
            ++length;
    }
    return QString::fromUtf16(text, length);
}

// The characters of a text given with its length (at least 0), or of a QString.
std::u16string_view TextView(LPCWSTR text, int length)
{
    return text ? std::u16string_view(text, size_t(length)) : std::u16string_view();
}

std::u16string_view TextView(const QString& s) { return std::u16string_view(QStringView(s).utf16(), size_t(s.size())); }

// Hashes texts kept as strings and looked up by their characters.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const noexcept { return std::hash<std::u16string_view>{}(s); }
};

// A document name made safe as a file name inside the output folder.
QString SafeFileName(const QString& name)
{
    QString s = name.trimmed();
    for (QChar& c : s)
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 32)
            c = u'_';
    while (s.startsWith(u'.'))
        s.remove(0, 1);
    // File names are limited in bytes: keep room for the page number and the suffixes, and
    // never cut a character in two.
    constexpr qsizetype kMaxBytes = 200;
    s.truncate(kMaxBytes);
    while (!s.isEmpty() && (s.toUtf8().size() > kMaxBytes || s.back().isHighSurrogate()))
        s.chop(1);
    if (s.isEmpty())
        s = QStringLiteral("Document");
    return s;
}

// ---- one printer document: where its pages go
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual QPainter* StartPage(const PageGeometry& g) = 0;
    virtual bool EndPage() = 0;
    virtual bool End() = 0;
    virtual void Abort() = 0;
    QString output;
};

QPageLayout LayoutOf(const PageGeometry& g)
{
    const QSizeF mm(g.widthTenths / 10.0, g.heightTenths / 10.0);
    return QPageLayout(QPageSize(mm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch), QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// Where the next page box key is at or after `from` in a PDF the writer made, npos when there
// is none. Strings (the document's title among them, whose UTF-16 bytes may spell anything)
// and streams are stepped over: only the writer's own dictionaries are searched.
size_t NextMediaBox(std::string_view text, size_t from, std::string_view key)
{
    for (size_t at = from; at < text.size();) {
        const char c = text[at];
        if (c == '(') { // a string: escapes and balanced parentheses, as the writer makes them
            int depth = 0;
            for (; at < text.size(); ++at) {
                if (text[at] == '\\')
                    ++at;
                else if (text[at] == '(')
                    ++depth;
                else if (text[at] == ')' && --depth == 0)
                    break;
            }
            ++at;
        } else if (text.compare(at, 7, "stream\n") == 0 || text.compare(at, 8, "stream\r\n") == 0) {
            const size_t end = text.find("endstream", at + 7);
            at = end == std::string_view::npos ? text.size() : end + 9;
        } else if (text.compare(at, key.size(), key) == 0) {
            return at;
        } else {
            ++at;
        }
    }
    return std::string_view::npos;
}

// The page's exact size in points (the PDF unit).
QSizeF PointsOf(const PageGeometry& g)
{
    return QSizeF(g.widthTenths / 10.0 * 72.0 / 25.4, g.heightTenths / 10.0 * 72.0 / 25.4);
}

// The pages' exact sizes in points, in page order. Kept as runs of pages of one size: the
// pages of a print run mostly share their size, and a long run would otherwise keep 16 bytes
// a page until its document ends.
class PageSizes {
public:
    void Add(const QSizeF& size)
    {
        if (m_runs.empty() || m_runs.back().size.width() != size.width() ||
            m_runs.back().size.height() != size.height())
            m_runs.push_back(Run{m_count, size});
        ++m_count;
    }
    size_t Count() const { return m_count; }
    // The size of page n (from 0; below Count()).
    QSizeF At(size_t n) const
    {
        const auto after =
            std::upper_bound(m_runs.begin(), m_runs.end(), n, [](size_t page, const Run& r) { return page < r.first; });
        return std::prev(after)->size;
    }

private:
    struct Run {
        size_t first; // the run's first page
        QSizeF size;
    };
    std::vector<Run> m_runs;
    size_t m_count = 0;
};

// Qt's PDF writer gives each page a media box of whole points ("[0 0 283.000000 142.000000]"
// for 100 x 50 mm), which cuts off or adds a fraction of a point at the right and bottom
// edges. The written file gets each page's exact size back in place: the box keeps its top
// edge, where the writer puts the page's top, and its lower edge moves to the exact height,
// so nothing drawn moves. The new numbers take no more bytes than the old ones (the rest is
// padded with spaces), so no offset of the file changes. Pages are matched in order.
bool SetExactMediaBoxes(const QString& path, const PageSizes& pages)
{
    QFile file(path);
    if (pages.Count() == 0 || !file.open(QIODevice::ReadWrite))
        return false;
    const qint64 size = file.size();
    uchar* data = size > 0 ? file.map(0, size) : nullptr;
    if (!data)
        return false;
    static constexpr std::string_view kKey = "/MediaBox [";
    const std::string_view text(reinterpret_cast<const char*>(data), size_t(size));
    size_t at = 0, page = 0;
    bool all = true;
    // The file is read once from start to end: what lies behind is let go as the scan moves on,
    // so that a long document's file never stays in memory whole (the changes made are the
    // file's and stay).
    const size_t pageSize = size_t(std::max(4096L, sysconf(_SC_PAGESIZE)));
    size_t released = 0;
    auto releaseBefore = [&](size_t offset) {
        offset -= offset % pageSize;
        if (offset >= released + (size_t(1) << 20)) {
            ::madvise(data + released, offset - released, MADV_DONTNEED);
            released = offset;
        }
    };
    while (page < pages.Count() && (at = NextMediaBox(text, at, kKey)) != std::string_view::npos) {
        releaseBefore(at);
        at += kKey.size();
        const size_t end = text.find(']', at);
        if (end == std::string_view::npos || end - at > 64)
            break;
        const QList<QByteArray> numbers = QByteArray(text.data() + at, qsizetype(end - at)).split(' ');
        bool ok = numbers.size() == 4;
        const double top = ok ? numbers[3].toDouble(&ok) : 0;
        if (!ok || numbers[0] != "0" || numbers[1] != "0") {
            all = false;
            ++page;
            continue;
        }
        const QSizeF exact = pages.At(page++);
        const QByteArray box = "0 " + QByteArray::number(top - exact.height(), 'f', 4) + ' ' +
                               QByteArray::number(exact.width(), 'f', 4) + ' ' + QByteArray::number(top, 'g', 12);
        if (size_t(box.size()) > end - at) {
            all = false;
            continue;
        }
        char* out = reinterpret_cast<char*>(data) + at;
        std::memcpy(out, box.constData(), size_t(box.size()));
        std::memset(out + box.size(), ' ', end - at - size_t(box.size()));
        at = end;
    }
    file.unmap(data);
    return all && page == pages.Count();
}

// Whether a document may be written at path: nothing there yet, or a regular file, which is
// replaced (a link at an output's name is replaced too, never written through; a partial file,
// which is written itself, is never a link). A folder, a FIFO, a device or a socket at the path
// is not the engine's to replace: the document fails and leaves it alone.
bool OutputReplaceable(const QString& path, bool linkReplaced = true)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) || (linkReplaced && S_ISLNK(st.st_mode));
}

// The reason StartDoc gives when the output path holds something that is not a file.
void RefuseOutput(const QString& path)
{
    marlo::gfx::SetSpoolerError(CString(QStringLiteral("%1 is not a regular file (a folder, a FIFO or a device): "
                                                       "the output is written only to a file")
                                            .arg(path)));
}

// The reason StartDoc or EndDoc gives when a file of the document cannot be written: the file's
// name and the system's reason (a missing folder, a full disk, no permission).
bool FileFailed(const QFileDevice& file)
{
    marlo::gfx::SetSpoolerError(CString(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString())));
    return false;
}

class PdfSink : public PageSink {
public:
    PdfSink(const QString& path, const QString& title) : m_part(path + QStringLiteral(".part")), m_title(title)
    {
        output = path;
    }
    ~PdfSink() override { Abort(); }
    QPainter* StartPage(const PageGeometry& g) override
    {
        if (!m_writer) {
            // The writer goes through a file of ours: a write that fails (a full disk) is seen
            // on it when the document ends.
            if (!Usable())
                return nullptr;
            m_file.setFileName(m_part);
            if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                FileFailed(m_file);
                return nullptr;
            }
            m_writer = std::make_unique<QPdfWriter>(&m_file);
            m_writer->setTitle(m_title);
            m_writer->setCreator(QStringLiteral("Marlo"));
            m_writer->setResolution(int(std::lround(g.dpiX)));
            m_writer->setPageLayout(LayoutOf(g));
            if (!m_painter.begin(m_writer.get()))
                return nullptr;
            // Pictures are stored without loss: JPEG artefacts on a symbol or a logo's edges
            // are a fault on a label.
            m_painter.setRenderHint(QPainter::LosslessImageRendering, true);
        } else {
            m_writer->setPageLayout(LayoutOf(g));
            if (!m_writer->newPage())
                return nullptr;
        }
        // The writer has one resolution, the horizontal one: vertical dots of another size are
        // mapped by the painter.
        const double dpiX = std::round(g.dpiX);
        m_painter.setWorldTransform(QTransform::fromScale(1.0, g.dpiY > 0 ? dpiX / g.dpiY : 1.0));
        m_sizes.Add(PointsOf(g));
        m_pages++;
        return &m_painter;
    }
    bool EndPage() override { return m_painter.isActive(); }
    bool End() override
    {
        // A document without a page is a failure: there is nothing to print, and a file of an
        // earlier run under this name must not pass for this one's.
        if (!m_writer) {
            Abort();
            if (OutputReplaceable(output))
                QFile::remove(output);
            return false;
        }
        bool ended = m_painter.end();
        m_writer.reset();
        ended = ended && m_file.flush() && m_file.error() == QFileDevice::NoError;
        m_file.close();
        ended = ended && m_file.error() == QFileDevice::NoError;
        if (m_file.error() != QFileDevice::NoError)
            FileFailed(m_file);
        QFileInfo info(m_part);
        if (!ended || !info.exists() || info.size() == 0) {
            QFile::remove(m_part);
            return false;
        }
        SetExactMediaBoxes(m_part, m_sizes);
        // Something put at the output path during the run stays, and so does nothing of ours.
        if (!OutputReplaceable(output)) {
            RefuseOutput(output);
            QFile::remove(m_part);
            return false;
        }
        QFile::remove(output);
        if (!QFile::rename(m_part, output)) {
            QFile::remove(m_part);
            return false;
        }
        return true;
    }
    // Whether the output path (and the partial file beside it) may be written: checked before
    // anything is made, so that a refused path leaves nothing behind.
    bool Usable() const
    {
        if (!OutputReplaceable(output)) {
            RefuseOutput(output);
            return false;
        }
        if (!OutputReplaceable(m_part, false)) {
            RefuseOutput(m_part);
            return false;
        }
        return true;
    }
    void Abort() override
    {
        if (m_painter.isActive())
            m_painter.end();
        if (m_writer) {
            m_writer.reset();
            m_file.close();
            QFile::remove(m_part);
        } else if (m_file.isOpen()) {
            m_file.close();
            QFile::remove(m_part);
        }
        // A run that printed no page leaves no file under its name: an older file of that name
        // would pass for this run's. Only a file is removed, never a device or a folder.
        if (m_pages == 0 && OutputReplaceable(output))
            QFile::remove(output);
    }
    int Pages() const { return m_pages; }

private:
    QString m_part;
    QString m_title;
    QFile m_file;
    std::unique_ptr<QPdfWriter> m_writer;
    QPainter m_painter;
    PageSizes m_sizes; // each page's exact size in points
    int m_pages = 0;
};

// The page bitmaps of PNG documents, owned by the device context and kept from page to page
// and from document to document while the size stays: a new bitmap of a page, and painting
// all of it white, cost more than what is drawn on a label. A monochrome page is made white
// again while it is reduced to one bit, only where it was inked. There are two: the next page
// is drawn on one while the other is reduced, encoded and written by the sink's worker.
struct PageBuffer {
    QImage image;
    bool white = false;
};
using PageBuffers = std::array<PageBuffer, 2>;

// A page handed over to be finished: the bitmap it was drawn on, how it is stored, and where.
struct PngPage {
    int buffer = 0;
    bool mono = false;
    QString name;
    std::unique_ptr<QFile> file; // the open partial file, renamed to name once written
};

// A monochrome page is stored as one bit a dot, as a label printer receives it: a fraction
// of the time and size of grey or colour pages. The page is encoded in memory and then
// written: a failed write (a full disk) is seen on the file, and the encoder never meets it.
bool FinishPage(PageBuffers& buffers, PngPage& page)
{
    PageBuffer& buffer = buffers[page.buffer];
    QByteArray encoded;
    bool ok;
    if (page.mono) {
        const QImage mono = marlo::gfx::TakeMonoPage(buffer.image);
        buffer.white = !mono.isNull();
        ok = marlo::gfx::WritePng(mono, encoded);
    } else {
        ok = marlo::gfx::WritePng(buffer.image, encoded);
    }
    QFile& file = *page.file;
    ok = ok && file.write(encoded) == encoded.size() && file.flush();
    file.close();
    ok = ok && file.error() == QFileDevice::NoError;
    const QString part = file.fileName();
    page.file.reset();
    // A folder, a FIFO or a device at a page's name stays as it is: the page fails.
    ok = ok && OutputReplaceable(page.name);
    if (ok)
        QFile::remove(page.name);
    if (!ok || !QFile::rename(part, page.name)) {
        QFile::remove(part);
        return false;
    }
    return true;
}

// Finishes the pages of a document (reduction to one bit, encoding, writing, renaming) on a
// thread started with the first page handed over. It holds one page at a time: the sink waits
// for it before it hands over the next page and before its document ends or is aborted, so
// pages are written in order and none of a document after that document is over.
class PngWorker {
public:
    explicit PngWorker(PageBuffers& buffers) : m_buffers(buffers) {}
    ~PngWorker()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    PngWorker(const PngWorker&) = delete;
    PngWorker& operator=(const PngWorker&) = delete;

    // Hands a page over (the worker must be idle: Wait) and returns while it is finished.
    // When no thread can be started the page is finished here: false if that failed.
    bool Post(PngPage page)
    {
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                return FinishPage(m_buffers, page);
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_page = std::move(page);
            m_busy = true;
        }
        m_wake.notify_all();
        return true;
    }

    // Waits for the page in flight; false if a page handed over since the last wait failed.
    bool Wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_busy; });
        return !std::exchange(m_failed, false);
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_page.has_value(); });
            if (!m_page)
                return;
            PngPage page = std::move(*m_page);
            m_page.reset();
            lock.unlock();
            const bool ok = FinishPage(m_buffers, page);
            lock.lock();
            m_failed = m_failed || !ok;
            m_busy = false;
            m_done.notify_all();
        }
    }

    PageBuffers& m_buffers;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::optional<PngPage> m_page;
    bool m_busy = false;   // from hand-over until the page's result is in
    bool m_failed = false; // a page handed over since the last wait failed
    bool m_stop = false;
};

// The pages of one PNG document, drawn on the device context's two page bitmaps in turn. A
// page ended is handed to the worker when the next page starts, to be finished while that one
// is drawn; the last page is finished by End() on the caller's thread, which waits for it
// anyway: a one-page document is never handed over.
class PngSink : public PageSink {
public:
    PngSink(const QString& base, PageBuffers& pages) : m_base(base), m_buffers(pages), m_worker(pages)
    {
        output = base;
    }
    // Never leaves a page of this document in flight.
    ~PngSink() override { Abort(); }
    QPainter* StartPage(const PageGeometry& g) override
    {
        // The worker is idle (EndPage waited for it) and the page ended last is on the other buffer.
        if (m_ended && !m_worker.Post(*std::exchange(m_ended, std::nullopt)))
            m_failed = true;
        PageBuffer& buffer = m_buffers[m_current];
        QImage& image = buffer.image;
        m_mono = g.monochrome;
        const QSize size(std::max(1, int(g.widthDots)), std::max(1, int(g.heightDots)));
        if (image.size() != size) {
            image = QImage(size, QImage::Format_RGB32);
            buffer.white = false;
        }
        if (image.isNull())
            return nullptr;
        image.setDotsPerMeterX(int(std::lround(g.dpiX / 0.0254)));
        image.setDotsPerMeterY(int(std::lround(g.dpiY / 0.0254)));
        if (!buffer.white)
            image.fill(Qt::white);
        buffer.white = false;
        if (!m_painter.begin(&image))
            return nullptr;
        return &m_painter;
    }
    // A page that cannot be created fails here; a write that fails (a full disk) fails the
    // next EndPage or End().
    bool EndPage() override
    {
        if (!m_painter.isActive())
            return false;
        m_painter.end();
        if (!Wait())
            return false;
        ++m_page;
        PngPage page;
        page.buffer = m_current;
        page.mono = m_mono;
        page.name = QStringLiteral("%1-%2.png").arg(m_base).arg(m_page, 4, 10, QLatin1Char('0'));
        page.file = std::make_unique<QFile>(page.name + QStringLiteral(".part"));
        if (!OutputReplaceable(page.name) || !OutputReplaceable(page.file->fileName(), false)) {
            RefuseOutput(OutputReplaceable(page.name) ? page.file->fileName() : page.name);
            return false;
        }
        if (!page.file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return FileFailed(*page.file);
        // Listed before it is written, so that Abort removes it whatever the worker got to.
        m_written.push_back(page.name);
        m_ended = std::move(page);
        m_current ^= 1;
        return true;
    }
    // A document without a page fails (there is nothing to print). Either way no page of an
    // earlier document of this name stays beside this one's.
    bool End() override
    {
        if (!Wait() || m_painter.isActive())
            return false;
        if (m_ended) {
            if (!FinishPage(m_buffers, *m_ended))
                m_failed = true;
            m_ended.reset();
        }
        // Every page written must still be there: a page that went away with its folder (the
        // folder removed or replaced during the run) leaves a document that is not whole.
        for (const QString& f : m_written)
            if (!QFileInfo(f).isFile()) {
                m_failed = true;
                break;
            }
        RemovePagesAfter(m_page);
        return m_page > 0 && !m_failed;
    }
    void Abort() override
    {
        if (m_painter.isActive())
            m_painter.end();
        Wait();
        if (m_ended) {
            const QString part = m_ended->file->fileName();
            m_ended.reset();
            QFile::remove(part);
        }
        for (const QString& f : m_written)
            QFile::remove(f);
        // Pages of an earlier document beyond those this one overwrote would pass for its own;
        // so would all of them when this one wrote none.
        if (!m_written.empty() || m_page == 0)
            RemovePagesAfter(int(m_written.size()));
        m_written.clear();
    }
    void Keep() { m_written.clear(); }

private:
    // Removes the pages an earlier document of this name left after page last: "<base>-<n>.png"
    // for n = last + 1, last + 2, ... as long as they follow on. A file of that form further on
    // is no page of an earlier run (a run writes its pages without a gap) and may be a file
    // of the user's ("label-2024.png"): it stays.
    void RemovePagesAfter(int last) const
    {
        for (int n = last + 1;; ++n) {
            const QString name = QStringLiteral("%1-%2.png").arg(m_base).arg(n, 4, 10, QLatin1Char('0'));
            if (!QFileInfo(name).isFile() || !QFile::remove(name))
                break;
        }
    }

    // Waits for the page in flight; false if it or an earlier page could not be written.
    bool Wait()
    {
        if (!m_worker.Wait())
            m_failed = true;
        return !m_failed;
    }

    QString m_base;
    PageBuffers& m_buffers;
    PngWorker m_worker;
    int m_current = 0; // the buffer the next page is drawn on
    QPainter m_painter;
    bool m_mono = false;
    int m_page = 0;
    std::vector<QString> m_written;
    std::optional<PngPage> m_ended; // ended, its file open, not yet handed over or finished
    bool m_failed = false;
};

// A CUPS job: the pages go into a PDF file that is sent to the queue when the document ends.
// The origin of each page is the corner of the printable area, as on a GDI printer: the drawing
// is moved by the queue's printing offset, which the print loop subtracted from every position.
class CupsSink : public PageSink {
public:
    CupsSink(const PrinterEntry& printer, const QString& title, int copies)
        : m_printer(printer), m_title(title), m_copies(copies)
    {
        m_pdf = std::make_unique<PdfSink>(m_dir.path() + QStringLiteral("/job.pdf"), title);
        output = QString::fromStdString(printer.name.ToUtf8());
    }
    QPainter* StartPage(const PageGeometry& g) override
    {
        QPainter* p = m_dir.isValid() ? m_pdf->StartPage(g) : nullptr;
        if (!p)
            return nullptr;
        if (!m_pages++)
            m_first = g;
        // The painter keeps its transformation from page to page unless the PDF pages set it
        // anew: only the change of offset is added then.
        const QPointF offset(g.offsetXDots, g.offsetYDots);
        const QPointF move = p->worldTransform() == m_moved ? offset - m_offset : offset;
        p->translate(move);
        m_offset = offset;
        m_moved = p->worldTransform();
        return p;
    }
    bool EndPage() override { return m_pdf->EndPage(); }
    bool End() override
    {
        if (!m_pdf->End())
            return false;
        if (m_pdf->Pages() == 0)
            return true;
        jobId = marlo::gfx::SubmitPdfJob(m_printer, CString(m_pdf->output), CString(m_title), m_first, m_copies);
        return jobId > 0;
    }
    void Abort() override { m_pdf->Abort(); }
    int jobId = 0;

private:
    PrinterEntry m_printer;
    QString m_title;
    int m_copies;
    QTemporaryDir m_dir;
    std::unique_ptr<PdfSink> m_pdf;
    int m_pages = 0;
    PageGeometry m_first;   // the first page's paper, resolution and colour go with the job
    QPointF m_offset;       // the offset the painter was moved by
    QTransform m_moved;     // its transformation after that
};

} // namespace

struct CDC::Impl {
    enum Kind { None, Memory, Printer, Image } kind = None;
    double dpiX = 96, dpiY = 96;
    int width = 0, height = 0;
    double widthMm = 0, heightMm = 0;
    bool mono = false;

    // selections
    LOGFONTW lf{};
    bool hasFont = false;
    QFont font;
    std::shared_ptr<QFontMetricsF> fm;
    double escapement = 0;
    // The logical font the Qt font was last built from, at which resolution: selecting the
    // same font again (every measure and draw call of a text run does) keeps it.
    LOGFONTW builtFrom{};
    double builtDpi = 0;
    bool built = false;
    // The fonts built lately, the latest first: laying out a paragraph goes from the measuring
    // size to the printer's and through the sizes of a fitted text, and a Qt font that is built
    // again looks its face up again. Each keeps the measures every call asks for.
    struct BuiltFont {
        LOGFONTW from{};
        double dpi = 0;
        QFont font;
        std::shared_ptr<QFontMetricsF> fm;
        QString key;
        // Ascent and descent rounded to dots, read when first asked: a font is built when a
        // context is made, which may be before the application has its font database.
        bool measured = false;
        double ascent = 0, descent = 0;
        bool infoRead = false;          // family and fixed, read from QFontInfo when first asked
        QString family;
        bool fixed = false;
        bool tmRead = false;
        TEXTMETRICW tm{};
        // Advances of texts measured in this font: laying out a paragraph measures the same
        // pieces many times, and shaping is the costly part. Looked up by the caller's
        // characters, without a copy.
        // Two generations: when the newer is full it becomes the older and the older goes, and an
        // advance found in the older is carried into the newer. So what a layout keeps measuring
        // stays, and what it stopped asking for goes first.
        std::unordered_map<std::u16string, double, TextHash, std::equal_to<>> advances, olderAdvances;
    };
    std::vector<std::shared_ptr<BuiltFont>> recentFonts;
    std::shared_ptr<BuiltFont> curFont;
    static constexpr size_t kRecentFonts = 32;
    static constexpr size_t kSharedFonts = 16;
    // The most advances a built font keeps in each of its two generations.
    static constexpr size_t kMaxAdvances = 8192;
    // The key of the current font (QFont::key), for the shaped texts below.
    QString fontKey;
    // The shaped glyphs of texts drawn in the built fonts, keyed by font, direction and text,
    // with their positions from the baseline's start: labels draw the same texts again and
    // again.
    QHash<QString, QList<QGlyphRun>> shaped;
    static constexpr size_t kMaxShaped = 2048;
    QPen pen{Qt::black, 1};
    bool insideFrame = false;
    QBrush brush{Qt::white};
    COLORREF textColor = 0, bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    int justExtra = 0, justCount = 0;
    QPoint current;

    // outputs
    std::unique_ptr<QImage> image;
    QPainter imagePainter;
    PrinterEntry printer;
    std::vector<BYTE> devMode;
    PageGeometry geometry;
    // The page bitmaps of PNG documents (declared before the sink that paints on them).
    PageBuffers pngPages;
    std::unique_ptr<PageSink> sink;
    QPainter* page = nullptr;
    bool docOpen = false;
    bool docFailed = false;
    QString lastOutput;
    int lastJob = 0;

    Impl() { ResetFont(); }

    QPainter* Painter()
    {
        if (kind == Image)
            return imagePainter.isActive() ? &imagePainter : nullptr;
        return page;
    }

    void SetGeometry(double dx, double dy, int w, int h)
    {
        dpiX = dx;
        dpiY = dy;
        width = w;
        height = h;
        widthMm = w * 25.4 / dx;
        heightMm = h * 25.4 / dy;
        shaped.clear(); // shaped for the pages of the old geometry
    }

    void ResetFont()
    {
        LOGFONTW def{};
        hasFont = false;
        BuildFont(def);
        lf = LOGFONTW{};
    }

    // The Qt font for a logical font at this context's resolution.
    bool BuildFont(const LOGFONTW& l)
    {
        if (built && builtDpi == dpiY && std::memcmp(&builtFrom, &l, sizeof l) == 0)
            return true;
        for (size_t i = 0; i < recentFonts.size(); ++i) {
            const std::shared_ptr<BuiltFont> e = recentFonts[i];
            if (e->dpi != dpiY || std::memcmp(&e->from, &l, sizeof l) != 0)
                continue;
            recentFonts.erase(recentFonts.begin() + std::ptrdiff_t(i));
            recentFonts.insert(recentFonts.begin(), e);
            Use(e);
            return true;
        }
        // A context made for one drawing (a text line's picture) finds the font another context
        // of this thread built: building one is most of the cost of a short text.
        std::vector<std::shared_ptr<BuiltFont>>& shared = SharedFonts();
        for (size_t i = 0; i < shared.size(); ++i) {
            const std::shared_ptr<BuiltFont> e = shared[i];
            if (e->dpi != dpiY || std::memcmp(&e->from, &l, sizeof l) != 0)
                continue;
            shared.erase(shared.begin() + std::ptrdiff_t(i));
            shared.insert(shared.begin(), e);
            Remember(e);
            return true;
        }
        // The face ends at its terminator or at the end of its field, whichever comes first.
        int n = 0;
        while (n < LF_FACESIZE && l.lfFaceName[n])
            ++n;
        QString face = QString::fromUtf16(l.lfFaceName, n);
        QFont f;
        const BYTE family = l.lfPitchAndFamily & 0xF0;
        QFont::StyleHint hint = QFont::SansSerif;
        if (family == FF_ROMAN)
            hint = QFont::Serif;
        else if (family == FF_MODERN || (l.lfPitchAndFamily & 0x3) == FIXED_PITCH)
            hint = QFont::Monospace;
        if (face.isEmpty())
            face = hint == QFont::Serif ? QStringLiteral("Liberation Serif")
                   : hint == QFont::Monospace ? QStringLiteral("Liberation Mono")
                                              : QStringLiteral("Liberation Sans");
        f.setFamily(face);
        f.setStyleHint(hint, QFont::StyleStrategy(QFont::PreferOutline | QFont::NoSubpixelAntialias));
        f.setHintingPreference(QFont::PreferNoHinting);
        f.setKerning(false);
        const LONG weight = l.lfWeight <= 0 ? FW_NORMAL : std::min<LONG>(l.lfWeight, 1000);
        f.setWeight(QFont::Weight(weight));
        f.setItalic(l.lfItalic != 0);
        f.setUnderline(l.lfUnderline != 0);
        f.setStrikeOut(l.lfStrikeOut != 0);
        // lfHeight < 0: the character height (em); > 0: the cell height; 0: a default.
        const double defaultEm = std::round(12.0 * dpiY / 72.0);
        double em = defaultEm;
        if (l.lfHeight < 0)
            em = -double(l.lfHeight);
        else if (l.lfHeight > 0) {
            QFont probe = f;
            probe.setPixelSize(1000);
            QFontMetricsF pm(probe);
            const double cell = pm.ascent() + pm.descent();
            em = cell > 0 ? std::round(l.lfHeight * 1000.0 / cell) : l.lfHeight;
        }
        em = std::clamp(em, 1.0, 16384.0);
        f.setPixelSize(int(em));
        if (l.lfWidth > 0) {
            const double avg = QFontMetricsF(f).averageCharWidth();
            if (avg > 0)
                f.setStretch(std::clamp(int(std::lround(l.lfWidth * 100.0 / avg)), 1, 4000));
        }
        auto e = std::make_shared<BuiltFont>();
        e->from = l;
        e->dpi = dpiY;
        e->font = f;
        e->fm = std::make_shared<QFontMetricsF>(f);
        e->key = f.key() + QChar(u'\x1');
        if (shared.size() >= kSharedFonts)
            shared.pop_back();
        shared.insert(shared.begin(), e);
        Remember(e);
        return true;
    }

    // The fonts built last by any context of this thread, by use.
    static std::vector<std::shared_ptr<BuiltFont>>& SharedFonts()
    {
        static thread_local std::vector<std::shared_ptr<BuiltFont>> fonts;
        return fonts;
    }

    // A font this context has not used yet becomes its current font and its most recent.
    void Remember(const std::shared_ptr<BuiltFont>& e)
    {
        if (recentFonts.size() >= kRecentFonts)
            recentFonts.pop_back();
        recentFonts.insert(recentFonts.begin(), e);
        Use(e);
    }

    void Use(const std::shared_ptr<BuiltFont>& e)
    {
        curFont = e;
        font = e->font;
        fm = e->fm;
        escapement = e->from.lfEscapement / 10.0;
        builtFrom = e->from;
        builtDpi = e->dpi;
        built = true;
        fontKey = e->key;
    }

    const BuiltFont& Measured() const
    {
        BuiltFont& e = *curFont;
        if (!e.measured) {
            e.ascent = std::round(e.fm->ascent());
            e.descent = std::round(e.fm->descent());
            e.measured = true;
        }
        return e;
    }

    const BuiltFont& Info() const
    {
        BuiltFont& e = *curFont;
        if (!e.infoRead) {
            const QFontInfo info(e.font);
            e.family = info.family();
            e.fixed = info.fixedPitch();
            e.infoRead = true;
        }
        return e;
    }

    double NaturalAdvance(std::u16string_view s) const
    {
        BuiltFont& f = *curFont;
        if (auto it = f.advances.find(s); it != f.advances.end())
            return it->second;
        const auto older = f.olderAdvances.find(s);
        const double w = older != f.olderAdvances.end()
                             ? older->second
                             : fm->horizontalAdvance(QString::fromUtf16(s.data(), qsizetype(s.size())));
        if (f.advances.size() >= kMaxAdvances) {
            f.olderAdvances = std::move(f.advances);
            f.advances.clear();
        }
        f.advances.emplace(std::u16string(s), w);
        return w;
    }

    // TRUE for a text that a text layout puts on one line as the painter does: no control
    // characters (tabs among them), line or paragraph separators or object replacements.
    static bool PlainLine(const QString& s)
    {
        for (const QChar c : s)
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0) || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator || c == QChar::ObjectReplacementCharacter)
                return false;
        return true;
    }

    // Draws the text with its baseline starting at the point, as QPainter::drawText does; on
    // bitmaps the shaping is kept. Vector pages (PDF) get the text itself, which they keep
    // searchable; decorated fonts (underline, strike-out) are drawn by QPainter, which places
    // the lines over the whole text.
    void DrawShaped(QPainter* p, const QPointF& baseline, const QString& s)
    {
        const bool raster = p->paintEngine() && p->paintEngine()->type() == QPaintEngine::Raster;
        if (!raster || font.underline() || font.strikeOut() || font.overline() || !PlainLine(s)) {
            p->drawText(baseline, s);
            return;
        }
        // The painter's direction orders mixed texts: it is part of the key.
        const QString key = fontKey + QChar(p->layoutDirection() == Qt::RightToLeft ? u'r' : u'l') + s;
        auto it = shaped.constFind(key);
        if (it == shaped.constEnd()) {
            if (size_t(shaped.size()) >= kMaxShaped)
                shaped.clear();
            QTextLayout layout(s, font, p->device());
            layout.setCacheEnabled(false);
            QTextOption option;
            option.setTextDirection(p->layoutDirection());
            layout.setTextOption(option);
            layout.beginLayout();
            const QTextLine line = layout.createLine();
            layout.endLayout();
            QList<QGlyphRun> runs = layout.glyphRuns();
            for (QGlyphRun& run : runs) {
                QList<QPointF> positions = run.positions();
                for (QPointF& pos : positions)
                    pos.ry() -= line.y() + line.ascent();
                run.setPositions(positions);
            }
            it = shaped.insert(key, runs);
        }
        for (const QGlyphRun& run : it.value())
            p->drawGlyphRun(baseline, run);
    }

    double Advance(std::u16string_view s) const
    {
        double w = NaturalAdvance(s);
        if (justCount > 0 && justExtra != 0) {
            const int breaks = int(std::count(s.begin(), s.end(), u' '));
            w += double(justExtra) * breaks / justCount;
        }
        return w;
    }

    void Prepare(QPainter* p, bool fill, bool stroke)
    {
        p->setRenderHint(QPainter::Antialiasing, false);
        p->setPen(stroke ? pen : QPen(Qt::NoPen));
        p->setBrush(fill ? brush : QBrush(Qt::NoBrush));
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // The line GDI strokes for a box: through the centres of its outer pixels, or inside the
    // frame for PS_INSIDEFRAME pens.
    QRectF OutlineBox(int l, int t, int r, int b) const
    {
        if (r < l)
            std::swap(l, r);
        if (b < t)
            std::swap(t, b);
        double inset = 0.5;
        if (insideFrame && pen.style() != Qt::NoPen)
            inset = std::max(1.0, pen.widthF()) / 2.0;
        // Sizes in double: the difference of two far-apart coordinates does not fit an int.
        return QRectF(l + inset, t + inset, std::max(0.0, double(r) - l - 2 * inset),
                      std::max(0.0, double(b) - t - 2 * inset));
    }

    // The box a shape of (l, t, r, b) fills. Drawn with a pen, the outline box; without one,
    // GDI fills from the left and top edges up to a dot before the right and bottom edges.
    QRectF ShapeBox(int l, int t, int r, int b) const
    {
        if (pen.style() != Qt::NoPen)
            return OutlineBox(l, t, r, b);
        if (r < l)
            std::swap(l, r);
        if (b < t)
            std::swap(t, b);
        return QRectF(l, t, std::max(0.0, double(r) - l - 1), std::max(0.0, double(b) - t - 1));
    }

    static bool IsRaster(const QPainter* p) { return p->paintEngine() && p->paintEngine()->type() == QPaintEngine::Raster; }
    bool ThinPen() const { return pen.style() != Qt::NoPen && pen.widthF() <= 1.0; }

    // Where a path's points go on the dots. A fill without a pen covers the dots whose centres
    // are inside the points' shape; a pen is centred on the dots' centres, except a one-dot pen
    // on a bitmap, which the painter draws on the dots of the points themselves.
    double PointOffset(const QPainter* p) const
    {
        return pen.style() == Qt::NoPen || (ThinPen() && IsRaster(p)) ? 0.0 : 0.5;
    }

    // An open line of a one-dot pen covers the dots from its first point up to, not with, its
    // last one, as GDI draws it. On a bitmap the painter's one-dot lines do so; on a vector
    // page the line through the dots' centres ends at the centre of the last dot drawn, and
    // its square ends cover the first and that last dot whole.
    QPolygonF LinePoints(QPainter* p, const POINT* points, int count) const
    {
        QPolygonF poly = Points(points, count, PointOffset(p));
        if (!ThinPen() || IsRaster(p) || count < 2)
            return poly;
        const QPointF from = poly[count - 2], to = poly[count - 1];
        const double steps = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y()));
        if (steps >= 1)
            poly[count - 1] = to - (to - from) / steps;
        QPen square = p->pen();
        square.setCapStyle(Qt::SquareCap);
        p->setPen(square);
        return poly;
    }

    static QPolygonF Points(const POINT* points, int count, double offset)
    {
        QPolygonF poly;
        poly.reserve(count);
        for (int i = 0; i < count; ++i)
            poly << QPointF(points[i].x + offset, points[i].y + offset);
        return poly;
    }
};

CDC::CDC() : d(std::make_unique<Impl>()) {}
CDC::~CDC()
{
    if (d->docOpen)
        AbortDoc();
    if (d->imagePainter.isActive())
        d->imagePainter.end();
}

BOOL CDC::CreateCompatibleDC(double dpi)
{
    DeleteDC();
    if (!(dpi >= 24 && dpi <= 4800))
        dpi = 96;
    d->kind = Impl::Memory;
    // A screen of 20 by 10 inches: whole millimetres either way, so the size answers are exact.
    d->SetGeometry(dpi, dpi, int(std::lround(20 * dpi)), int(std::lround(10 * dpi)));
    d->mono = false;
    d->ResetFont();
    return TRUE;
}

BOOL CDC::CreatePrinterDC(const CString& printerName, const DEVMODEA* devMode)
{
    DeleteDC();
    PrinterEntry p;
    if (!marlo::gfx::FindPrinter(printerName, &p))
        return FALSE;
    d->printer = p;
    d->kind = Impl::Printer;
    if (!ResetDC(devMode)) {
        d->kind = Impl::None;
        return FALSE;
    }
    d->ResetFont();
    return TRUE;
}

BOOL CDC::CreateImageDC(int width, int height, double dpi)
{
    DeleteDC();
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || !(dpi >= 24 && dpi <= 4800))
        return FALSE;
    d->image = std::make_unique<QImage>(width, height, QImage::Format_RGB32);
    if (d->image->isNull())
        return FALSE;
    d->image->fill(Qt::white);
    d->image->setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    d->image->setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    d->kind = Impl::Image;
    d->SetGeometry(dpi, dpi, width, height);
    d->imagePainter.begin(d->image.get());
    d->ResetFont();
    return TRUE;
}

void CDC::DeleteDC()
{
    if (d->docOpen)
        AbortDoc();
    if (d->imagePainter.isActive())
        d->imagePainter.end();
    d->image.reset();
    d->pngPages = PageBuffers();
    d->kind = Impl::None;
    d->devMode.clear();
}

BOOL CDC::IsValid() const { return d->kind != Impl::None; }
BOOL CDC::IsPrinter() const { return d->kind == Impl::Printer; }
CString CDC::GetPrinterName() const { return d->kind == Impl::Printer ? d->printer.name : CString(); }
const QImage* CDC::GetImage() const { return d->image.get(); }
double CDC::GetDpiX() const { return d->dpiX; }
double CDC::GetDpiY() const { return d->dpiY; }

int CDC::GetDeviceCaps(int index) const
{
    if (d->kind == Impl::None)
        return 0;
    switch (index) {
    case DRIVERVERSION: return 0x400;
    case TECHNOLOGY: return d->kind == Impl::Printer ? DT_RASPRINTER : DT_RASDISPLAY;
    case HORZSIZE: return int(std::lround(d->widthMm));
    case VERTSIZE: return int(std::lround(d->heightMm));
    case HORZRES:
    case PHYSICALWIDTH: return d->width;
    case VERTRES:
    case PHYSICALHEIGHT: return d->height;
    case PHYSICALOFFSETX: return d->kind == Impl::Printer ? int(d->geometry.offsetXDots) : 0;
    case PHYSICALOFFSETY: return d->kind == Impl::Printer ? int(d->geometry.offsetYDots) : 0;
    case BITSPIXEL: return d->mono ? 1 : 24;
    case PLANES: return 1;
    case NUMCOLORS: return d->mono ? 2 : -1;
    case TEXTCAPS: return TC_CR_90 | TC_CR_ANY | TC_SA_CONTIN | TC_UA_ABLE | TC_SO_ABLE;
    case RASTERCAPS: return 0x0001 | 0x0008 | 0x0200 | 0x0800; // BITBLT, BITMAP64, DI_BITMAP, STRETCHBLT
    case LOGPIXELSX: return int(std::lround(d->dpiX));
    case LOGPIXELSY: return int(std::lround(d->dpiY));
    default: return 0;
    }
}

// ---- selections

BOOL CDC::SelectFont(const LOGFONTW* font)
{
    if (!font) {
        d->ResetFont();
        return TRUE;
    }
    if (!d->BuildFont(*font))
        return FALSE;
    d->lf = *font;
    d->hasFont = true;
    return TRUE;
}

BOOL CDC::SelectFontForDots(LOGFONTW* font, double dpiX, double dpiY)
{
    if (!font || !SelectFont(font))
        return FALSE;
    if (font->lfWidth != 0 || !(dpiX > 0) || !(dpiY > 0) || dpiX == dpiY)
        return TRUE;
    TEXTMETRICW tm{};
    if (!GetTextMetrics(&tm) || tm.tmAveCharWidth <= 0)
        return TRUE;
    const LONG width = LONG(std::lround(double(tm.tmAveCharWidth) * dpiX / dpiY));
    if (width <= 0)
        return TRUE;
    LOGFONTW wide = *font;
    wide.lfWidth = width;
    if (!SelectFont(&wide))
        return FALSE;
    *font = wide;
    return TRUE;
}

BOOL CDC::SelectPen(const LOGPEN* pen)
{
    if (!pen) {
        d->pen = QPen(Qt::black, 1);
        d->insideFrame = false;
        return TRUE;
    }
    const UINT style = pen->lopnStyle & 0xF;
    if (style > PS_INSIDEFRAME)
        return FALSE;
    if (style == PS_NULL) {
        d->pen = QPen(Qt::NoPen);
        return TRUE;
    }
    const int width = std::clamp<LONG>(pen->lopnWidth.x, 1, 32767);
    QPen p(ToQColor(pen->lopnColor), width);
    static const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                          Qt::DashDotDotLine, Qt::NoPen, Qt::SolidLine};
    p.setStyle(styles[style]);
    // Wide pens end and join round, as GDI draws them.
    p.setCapStyle(width > 1 ? Qt::RoundCap : Qt::FlatCap);
    p.setJoinStyle(width > 1 ? Qt::RoundJoin : Qt::MiterJoin);
    d->pen = p;
    d->insideFrame = style == PS_INSIDEFRAME;
    return TRUE;
}

BOOL CDC::SelectExtPen(UINT style, int width, UINT brushStyle, COLORREF color)
{
    LOGPEN pen{style & 0xF, POINT{width, 0}, color};
    if (brushStyle == BS_NULL)
        pen.lopnStyle = PS_NULL;
    return SelectPen(&pen);
}

BOOL CDC::SelectBrush(const LOGBRUSH* brush)
{
    if (!brush) {
        d->brush = QBrush(Qt::white);
        return TRUE;
    }
    switch (brush->lbStyle) {
    case BS_SOLID: d->brush = QBrush(ToQColor(brush->lbColor)); return TRUE;
    case BS_NULL: d->brush = QBrush(Qt::NoBrush); return TRUE;
    case BS_HATCHED: {
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                                 Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        if (brush->lbHatch > HS_DIAGCROSS)
            return FALSE;
        d->brush = QBrush(ToQColor(brush->lbColor), hatches[brush->lbHatch]);
        return TRUE;
    }
    default: return FALSE;
    }
}

BOOL CDC::SelectStockObject(int object)
{
    switch (object) {
    case WHITE_BRUSH: d->brush = QBrush(Qt::white); return TRUE;
    case LTGRAY_BRUSH: d->brush = QBrush(QColor(192, 192, 192)); return TRUE;
    case GRAY_BRUSH: d->brush = QBrush(QColor(128, 128, 128)); return TRUE;
    case DKGRAY_BRUSH: d->brush = QBrush(QColor(64, 64, 64)); return TRUE;
    case BLACK_BRUSH: d->brush = QBrush(Qt::black); return TRUE;
    case NULL_BRUSH: d->brush = QBrush(Qt::NoBrush); return TRUE;
    case WHITE_PEN: d->pen = QPen(Qt::white, 1); d->insideFrame = false; return TRUE;
    case BLACK_PEN: d->pen = QPen(Qt::black, 1); d->insideFrame = false; return TRUE;
    case NULL_PEN: d->pen = QPen(Qt::NoPen); return TRUE;
    default: return FALSE;
    }
}

void CDC::RestoreDefaults()
{
    d->ResetFont();
    SelectPen(nullptr);
    SelectBrush(nullptr);
}

COLORREF CDC::SetTextColor(COLORREF color) { return std::exchange(d->textColor, color); }
COLORREF CDC::SetBkColor(COLORREF color) { return std::exchange(d->bkColor, color); }
int CDC::SetBkMode(int mode) { return (mode == TRANSPARENT || mode == OPAQUE) ? std::exchange(d->bkMode, mode) : 0; }
int CDC::GetBkMode() const { return d->bkMode; }
int CDC::SetStretchBltMode(int mode)
{
    return (mode >= BLACKONWHITE && mode <= HALFTONE) ? std::exchange(d->stretchMode, mode) : 0;
}

// ---- text

BOOL CDC::GetTextExtentPoint32(LPCWSTR text, int length, SIZE* size) const
{
    if (!size || d->kind == Impl::None || length < 0)
        return FALSE;
    size->cx = LONG(std::lround(d->Advance(TextView(text, length))));
    size->cy = LONG(d->Measured().ascent + d->Measured().descent);
    return TRUE;
}

CSize CDC::GetTextExtent(LPCWSTR text, int length) const
{
    SIZE s{0, 0};
    GetTextExtentPoint32(text, length, &s);
    return CSize(s);
}

BOOL CDC::GetTextMetrics(TEXTMETRICW* tm) const
{
    if (!tm || d->kind == Impl::None)
        return FALSE;
    Impl::BuiltFont& e = *d->curFont;
    if (e.tmRead) {
        *tm = e.tm;
        tm->tmDigitizedAspectX = LONG(std::lround(d->dpiX));
        return TRUE;
    }
    const QFontMetricsF& fm = *d->fm;
    *tm = TEXTMETRICW{};
    tm->tmAscent = LONG(d->Measured().ascent);
    tm->tmDescent = LONG(d->Measured().descent);
    tm->tmHeight = tm->tmAscent + tm->tmDescent;
    tm->tmInternalLeading = std::max<LONG>(0, tm->tmHeight - d->font.pixelSize());
    tm->tmExternalLeading = std::max<LONG>(0, LONG(std::lround(fm.leading())));
    tm->tmAveCharWidth = LONG(std::lround(fm.averageCharWidth()));
    tm->tmMaxCharWidth = LONG(std::lround(fm.maxWidth()));
    tm->tmWeight = d->lf.lfWeight > 0 ? d->lf.lfWeight : FW_NORMAL;
    tm->tmDigitizedAspectX = LONG(std::lround(d->dpiX));
    tm->tmDigitizedAspectY = LONG(std::lround(d->dpiY));
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = d->font.italic() ? 1 : 0;
    tm->tmUnderlined = d->font.underline() ? 1 : 0;
    tm->tmStruckOut = d->font.strikeOut() ? 1 : 0;
    const bool fixed = d->Info().fixed;
    tm->tmPitchAndFamily = BYTE((fixed ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE |
                                (d->lf.lfPitchAndFamily & 0xF0));
    tm->tmCharSet = d->lf.lfCharSet;
    // The built font is that of the selected logical font at this resolution: its answer stays.
    e.tm = *tm;
    e.tmRead = std::memcmp(&e.from, &d->lf, sizeof d->lf) == 0;
    return TRUE;
}

BOOL CDC::GetCharABCWidths(UINT first, UINT last, ABC* widths) const
{
    if (!widths || d->kind == Impl::None || last < first || last > 0xFFFF)
        return FALSE;
    const QFontMetricsF& fm = *d->fm;
    for (UINT c = first; c <= last; ++c) {
        const QChar ch{char16_t(c)};
        const double adv = fm.horizontalAdvance(ch);
        const int a = int(std::lround(fm.leftBearing(ch)));
        const int cc = int(std::lround(fm.rightBearing(ch)));
        const int b = int(std::lround(adv)) - a - cc;
        widths[c - first] = ABC{a, UINT(std::max(0, b)), cc};
    }
    return TRUE;
}

int CDC::GetTextFace(int count, LPWSTR face) const
{
    const QString family = d->Info().family;
    if (!face || count <= 0)
        return int(family.size()) + 1;
    const int n = std::min<int>(int(family.size()), count - 1);
    for (int i = 0; i < n; ++i)
        face[i] = family[i].unicode();
    face[n] = 0;
    return n;
}

CString CDC::GetTextFace() const { return CString(d->Info().family); }

int CDC::SetTextJustification(int extra, int count)
{
    d->justExtra = count > 0 ? extra : 0;
    d->justCount = count > 0 ? count : 0;
    return TRUE;
}

BOOL CDC::TextOut(int x, int y, LPCWSTR text, int length)
{
    QPainter* p = GetPainter();
    if (!p || length < 0)
        return FALSE;
    const QString s = ToQString(text, length);
    const QFontMetricsF& fm = *d->fm;
    const double ascent = d->Measured().ascent;
    const double height = ascent + d->Measured().descent;
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->setRenderHint(QPainter::TextAntialiasing, true);
    p->translate(x, y);
    if (d->escapement != 0)
        p->rotate(-d->escapement);
    if (d->bkMode == OPAQUE)
        p->fillRect(QRectF(0, 0, d->Advance(TextView(s)), height), ToQColor(d->bkColor));
    p->setFont(d->font);
    p->setPen(ToQColor(d->textColor));
    if (d->justCount > 0 && d->justExtra != 0 && s.contains(u' ')) {
        // Each break character takes its share of the extra space.
        double pos = 0;
        int breakIndex = 0;
        const int per = d->justExtra / d->justCount;
        const int rest = d->justExtra % d->justCount;
        qsizetype start = 0;
        while (start <= s.size()) {
            qsizetype end = s.indexOf(u' ', start);
            if (end < 0)
                end = s.size();
            const QString word = s.mid(start, end - start);
            d->DrawShaped(p, QPointF(pos, ascent), word);
            pos += fm.horizontalAdvance(word);
            if (end < s.size()) {
                pos += fm.horizontalAdvance(QChar(u' ')) + per + (breakIndex < rest ? 1 : 0);
                ++breakIndex;
            }
            start = end + 1;
        }
    } else {
        d->DrawShaped(p, QPointF(0, ascent), s);
    }
    p->restore();
    return TRUE;
}

int CDC::DrawText(LPCWSTR text, int length, RECT* rect, UINT format)
{
    if (!rect || d->kind == Impl::None)
        return 0;
    const QString s = ToQString(text, length);
    const QFontMetricsF& fm = *d->fm;
    const int lineHeight = int(d->Measured().ascent + d->Measured().descent);
    // Lines: broken at line feeds, and at spaces to fit the width with DT_WORDBREAK.
    std::vector<QString> lines;
    const QStringList paragraphs = (format & DT_SINGLELINE) ? QStringList{s} : s.split(u'\n');
    const double maxWidth = rect->right - rect->left;
    for (QString para : paragraphs) {
        para.remove(u'\r');
        if (!(format & DT_WORDBREAK) || fm.horizontalAdvance(para) <= maxWidth) {
            lines.push_back(para);
            continue;
        }
        QString line;
        for (const QString& word : para.split(u' ')) {
            const QString candidate = line.isEmpty() ? word : line + u' ' + word;
            if (!line.isEmpty() && fm.horizontalAdvance(candidate) > maxWidth) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
        }
        lines.push_back(line);
    }
    const int total = int(lines.size()) * lineHeight;
    if (format & DT_CALCRECT) {
        double widest = 0;
        for (const QString& l : lines)
            widest = std::max(widest, fm.horizontalAdvance(l));
        rect->right = rect->left + LONG(std::lround(widest));
        rect->bottom = rect->top + total;
        return total;
    }
    int y = rect->top;
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
        y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
        y = rect->bottom - lineHeight;
    for (const QString& l : lines) {
        const int w = int(std::lround(fm.horizontalAdvance(l)));
        int x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (rect->right - rect->left - w) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - w;
        const std::u16string u = l.toStdU16String();
        TextOut(x, y, u.c_str(), int(u.size()));
        y += lineHeight;
    }
    return total;
}

// ---- shapes

BOOL CDC::Rectangle(int left, int top, int right, int bottom)
{
    QPainter* p = GetPainter();
    if (!p)
        return FALSE;
    d->Prepare(p, true, true);
    p->drawRect(d->ShapeBox(left, top, right, bottom));
    return TRUE;
}

BOOL CDC::Ellipse(int left, int top, int right, int bottom)
{
    QPainter* p = GetPainter();
    if (!p)
        return FALSE;
    d->Prepare(p, true, true);
    p->drawEllipse(d->ShapeBox(left, top, right, bottom));
    return TRUE;
}

BOOL CDC::RoundRect(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight)
{
    QPainter* p = GetPainter();
    if (!p)
        return FALSE;
    d->Prepare(p, true, true);
    p->drawRoundedRect(d->ShapeBox(left, top, right, bottom), std::abs(double(cornerWidth)) / 2.0,
                       std::abs(double(cornerHeight)) / 2.0, Qt::AbsoluteSize);
    return TRUE;
}


BOOL CDC::Polygon(const POINT* points, int count)
{
    QPainter* p = GetPainter();
    if (!p || !points || count < 2)
        return FALSE;
    d->Prepare(p, true, true);
    p->drawPolygon(Impl::Points(points, count, d->PointOffset(p)), Qt::OddEvenFill);
    return TRUE;
}

BOOL CDC::Polyline(const POINT* points, int count)
{
    QPainter* p = GetPainter();
    if (!p || !points || count < 2)
        return FALSE;
    d->Prepare(p, false, true);
    p->drawPolyline(d->LinePoints(p, points, count));
    return TRUE;
}

BOOL CDC::PolyBezier(const POINT* points, int count)
{
    QPainter* p = GetPainter();
    if (!p || !points || count < 4 || (count - 1) % 3 != 0)
        return FALSE;
    const QPolygonF poly = Impl::Points(points, count, d->PointOffset(p));
    QPainterPath path(poly[0]);
    for (int i = 1; i + 2 < count; i += 3)
        path.cubicTo(poly[i], poly[i + 1], poly[i + 2]);
    d->Prepare(p, false, true);
    p->drawPath(path);
    return TRUE;
}

BOOL CDC::PolyBezierTo(const POINT* points, int count)
{
    QPainter* p = GetPainter();
    if (!p || !points || count < 3 || count % 3 != 0)
        return FALSE;
    std::vector<POINT> all;
    all.push_back(POINT{d->current.x(), d->current.y()});
    all.insert(all.end(), points, points + count);
    const BOOL ok = PolyBezier(all.data(), int(all.size()));
    d->current = QPoint(points[count - 1].x, points[count - 1].y);
    return ok;
}

CPoint CDC::MoveTo(int x, int y)
{
    const CPoint previous(d->current.x(), d->current.y());
    d->current = QPoint(x, y);
    return previous;
}

BOOL CDC::LineTo(int x, int y)
{
    QPainter* p = GetPainter();
    if (!p)
        return FALSE;
    const POINT pts[2] = {{d->current.x(), d->current.y()}, {x, y}};
    d->Prepare(p, false, true);
    p->drawPolyline(d->LinePoints(p, pts, 2));
    d->current = QPoint(x, y);
    return TRUE;
}

CPoint CDC::GetCurrentPosition() const { return CPoint(d->current.x(), d->current.y()); }

BOOL CDC::PatBlt(int x, int y, int width, int height, DWORD rop)
{
    QPainter* p = GetPainter();
    if (!p)
        return FALSE;
    QRect r(x, y, width, height);
    r = r.normalized();
    p->save();
    switch (rop) {
    case BLACKNESS: p->fillRect(r, Qt::black); break;
    case WHITENESS: p->fillRect(r, Qt::white); break;
    case PATCOPY:
        if (d->brush.style() != Qt::NoBrush)
            p->fillRect(r, d->brush);
        break;
    case DSTINVERT:
    case PATINVERT:
        if (p->paintEngine() && p->paintEngine()->type() == QPaintEngine::Raster) {
            p->setCompositionMode(rop == DSTINVERT ? QPainter::RasterOp_NotDestination
                                                   : QPainter::RasterOp_SourceXorDestination);
            p->fillRect(r, rop == DSTINVERT ? QBrush(Qt::white) : d->brush);
        } else {
            p->fillRect(r, Qt::black); // a vector page cannot invert what is under it
        }
        break;
    default: p->restore(); return FALSE;
    }
    p->restore();
    return TRUE;
}

BOOL CDC::DrawBitmap(const CBitmapImage& bitmap, const RECT& destination, const RECT* source, DWORD rop)
{
    QPainter* p = GetPainter();
    if (!p || bitmap.IsNull())
        return FALSE;
    const QImage& img = bitmap.GetImage();
    QRectF dst(destination.left, destination.top, double(destination.right) - destination.left,
               double(destination.bottom) - destination.top);
    QRectF src = source ? QRectF(source->left, source->top, double(source->right) - source->left,
                                 double(source->bottom) - source->top)
                        : QRectF(img.rect());
    if (dst.isEmpty() || src.isEmpty())
        return FALSE;
    p->save();
    p->setRenderHint(QPainter::SmoothPixmapTransform, d->stretchMode == HALFTONE);
    const bool raster = p->paintEngine() && p->paintEngine()->type() == QPaintEngine::Raster;
    switch (rop) {
    case SRCAND:
        p->setCompositionMode(raster ? QPainter::RasterOp_SourceAndDestination : QPainter::CompositionMode_Multiply);
        break;
    case SRCPAINT:
        p->setCompositionMode(raster ? QPainter::RasterOp_SourceOrDestination : QPainter::CompositionMode_Screen);
        break;
    case SRCINVERT:
        if (raster)
            p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        break;
    default: p->setCompositionMode(QPainter::CompositionMode_SourceOver); break;
    }
    p->drawImage(dst, img, src);
    p->restore();
    return TRUE;
}

// ---- printer document

int CDC::StartDoc(const DOCINFO* info)
{
    if (d->kind != Impl::Printer || d->docOpen)
        return SP_ERROR;
    const QString title = info && info->lpszDocName ? ToQString(info->lpszDocName, -1) : QStringLiteral("Document");
    const QString output = info && info->lpszOutput ? ToQString(info->lpszOutput, -1) : QString();
    const QString folder = marlo::gfx::DefaultOutputFolder().qstr();
    auto inFolder = [&](const QString& suffix) {
        QDir().mkpath(folder);
        return folder + u'/' + SafeFileName(title) + suffix;
    };
    switch (d->printer.kind) {
    case PrinterKind::Pdf:
        d->sink = std::make_unique<PdfSink>(output.isEmpty() ? inFolder(QStringLiteral(".pdf")) : output, title);
        break;
    case PrinterKind::Png: {
        QString base = output.isEmpty() ? inFolder(QString()) : output;
        if (base.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
            base.chop(4);
        d->sink = std::make_unique<PngSink>(base, d->pngPages);
        break;
    }
    case PrinterKind::Cups:
        // An output file sends the job there instead of to the queue, as Windows does.
        if (output.isEmpty())
            d->sink = std::make_unique<CupsSink>(d->printer, title, d->geometry.copies);
        else
            d->sink = std::make_unique<PdfSink>(output, title);
        break;
    }
    // An output path that holds something other than a file fails the document at once.
    if (auto* pdf = dynamic_cast<PdfSink*>(d->sink.get()); pdf && !pdf->Usable()) {
        d->sink.reset();
        return SP_ERROR;
    }
    d->docOpen = true;
    d->docFailed = false;
    d->lastOutput = d->sink->output;
    d->lastJob = g_nextJob++;
    return d->lastJob;
}

int CDC::StartPage()
{
    if (!d->docOpen || d->page)
        return SP_ERROR;
    d->page = d->sink->StartPage(d->geometry);
    if (!d->page) {
        d->docFailed = true;
        return SP_ERROR;
    }
    return 1;
}

int CDC::EndPage()
{
    if (!d->docOpen || !d->page)
        return SP_ERROR;
    d->page = nullptr;
    if (!d->sink->EndPage()) {
        d->docFailed = true;
        return SP_ERROR;
    }
    return 1;
}

int CDC::EndDoc()
{
    if (!d->docOpen)
        return SP_ERROR;
    d->page = nullptr;
    bool ok = !d->docFailed && d->sink->End();
    if (auto* cups = dynamic_cast<CupsSink*>(d->sink.get()))
        d->lastJob = cups->jobId;
    if (!ok)
        d->sink->Abort();
    else if (auto* png = dynamic_cast<PngSink*>(d->sink.get()))
        png->Keep();
    d->sink.reset();
    d->docOpen = false;
    return ok ? 1 : SP_ERROR;
}

int CDC::AbortDoc()
{
    if (!d->docOpen)
        return SP_ERROR;
    d->page = nullptr;
    d->sink->Abort();
    d->sink.reset();
    d->docOpen = false;
    return 1;
}

BOOL CDC::ResetDC(const DEVMODEA* devMode)
{
    if (d->kind != Impl::Printer)
        return FALSE;
    if (devMode) {
        // Only the block's own bytes are read; a shorter, older layout is widened.
        std::vector<BYTE> copy = marlo::gfx::CopyDevMode(devMode);
        if (!copy.empty())
            d->devMode = std::move(copy);
    }
    const DEVMODEA* dm = d->devMode.empty() ? nullptr : reinterpret_cast<const DEVMODEA*>(d->devMode.data());
    d->geometry = marlo::gfx::GeometryOf(d->printer, dm);
    d->SetGeometry(d->geometry.dpiX, d->geometry.dpiY, d->geometry.widthDots, d->geometry.heightDots);
    d->mono = d->geometry.monochrome;
    if (d->hasFont)
        d->BuildFont(d->lf);
    else
        d->ResetFont();
    return TRUE;
}

int CDC::Escape(int code, int inCount, LPCSTR inData, void* outData)
{
    if (d->kind == Impl::None)
        return SP_ERROR;
    if (code == GETPRINTINGOFFSET) {
        if (outData)
            *static_cast<POINT*>(outData) = d->kind == Impl::Printer
                                                ? POINT{d->geometry.offsetXDots, d->geometry.offsetYDots}
                                                : POINT{0, 0};
        return 1;
    }
    return 0;
}

BOOL CDC::IsDocOpen() const { return d->docOpen; }
CString CDC::GetLastOutput() const { return CString(d->lastOutput); }
int CDC::GetLastJobId() const { return d->lastJob; }
QPainter* CDC::GetPainter() { return d->Painter(); }
