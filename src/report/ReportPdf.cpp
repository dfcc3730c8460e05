/*
 * Renders a ServiceReport as an A4 portrait PDF held in memory. Composer works in two passes.
 * compose() lays each section out as Blocks, each with a measured height and a drawing closure.
 * draw() then cuts that list into pages, skipping spacing at page tops, repeating the entries
 * table's header on pages that start with a table row and checking room for a heading together
 * with the block after it. Only after that does it run the closures and a footer on each page.
 * toPdf sets up the writer, and compose must run before draw.
 */
#include "report/ReportPdf.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <functional>
#include <memory>
#include <optional>

#include "words/Printable.h"

namespace kivo::report {

namespace {

// Lengths are given in points and turned into device units by pt(), which multiplies by k_ =
// resolution / 72. At 300 that factor is about 4.17, so the 48-point margin is 200 device units.
constexpr int kResolution = 300;  // device units per inch; every length below is in points
constexpr double kMargin = 48.0;
constexpr double kTopMargin = 44.0;
// Space kept above the bottom margin for the footer, so bottom_ leaves room for both.
constexpr double kFooterHeight = 30.0;
constexpr double kCellPadX = 4.0;
constexpr double kCellPadY = 3.0;

const QColor kInk(0x1d, 0x27, 0x33);
const QColor kMuted(0x5b, 0x66, 0x73);
const QColor kAccent(0x1f, 0x4e, 0x79);
const QColor kRule(0xc8, 0xd0, 0xda);
const QColor kStripe(0xf1, 0xf4, 0xf8);
const QColor kPass(0x2e, 0x7d, 0x32);
const QColor kFail(0xc6, 0x28, 0x28);

QFont fontOf(double points, bool bold = false, bool mono = false) {
    QFont font;
    // The families are tried in order. The style hint picks a fallback when neither is installed.
    font.setFamilies(mono ? QStringList{"DejaVu Sans Mono", "Liberation Mono"}
                          : QStringList{"DejaVu Sans", "Liberation Sans"});
    font.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    // Plain letters, no ligatures: "fl" stays two letters for whoever searches or copies it.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Text laid out in a width, wrapped at word boundaries (anywhere in a word too long for a line).
class Text {
  public:
    // The text goes through printableText before layout. Each line is placed directly under the
    // one before, so height() is the sum of the line heights at the given width in device units.
    Text(const QString& text, const QFont& font, QPaintDevice* device, double width,
         QColor color = kInk, Qt::Alignment align = Qt::AlignLeft)
        : layout_(std::make_unique<QTextLayout>(printableText(text), font, device)), color_(color) {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setAlignment(align);
        layout_->setTextOption(option);
        layout_->setCacheEnabled(true);
        layout_->beginLayout();
        for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, height_));
            height_ += line.height();
        }
        layout_->endLayout();
    }
    double height() const { return height_; }
    void draw(QPainter& painter, QPointF at) const {
        painter.setPen(color_);
        layout_->draw(&painter, at);
    }

  private:
    // Held through a unique_ptr, so a Text can be moved but not copied. The closures therefore
    // share Texts through shared_ptr.
    std::unique_ptr<QTextLayout> layout_;
    QColor color_;
    double height_ = 0.0;
};

// A piece of a page, laid out before the pages are cut: its height and how to draw it at a
// height on its page.
struct Block {
    // In device units. The draw closure takes the block's top y on its page, and space blocks
    // leave it empty.
    double height = 0.0;
    std::function<void(QPainter&, double y)> draw;
    bool tableRow = false;      // a page begun at it opens with the table's header again
    bool keepWithNext = false;  // a heading: never the last thing on a page
    bool space = false;         // nothing drawn: left out at the top of a page
};

class Composer {
  public:
    Composer(QPdfWriter& writer, const ServiceReport& report) : writer_(writer), report_(report) {
        // Only the writer's resolution is read here, so it must be set before the Composer is
        // built.
        k_ = writer.resolution() / 72.0;
        // The page layout has zero margins, so the full rect is the whole sheet. The margins come
        // only from left_, top_ and bottom_. On A4, about 595 pt wide, width_ is about 499 pt.
        const QSizeF page = writer.pageLayout().fullRectPoints().size();
        pageWidth_ = page.width() * k_;
        pageHeight_ = page.height() * k_;
        left_ = pt(kMargin);
        width_ = pageWidth_ - 2 * left_;
        top_ = pt(kTopMargin);
        bottom_ = pageHeight_ - pt(kMargin) - pt(kFooterHeight);
    }

    // Sections are added in the order they appear on paper. draw() reads blocks_ and tableHeader_
    // as this leaves them.
    void compose() {
        title();
        stateSection();
        procedureSection();
        entryTable();
        signatures();
    }

    // Cuts the blocks into pages and draws them, each page with its footer.
    void draw(QPainter& painter) {
        struct Placed {
            const Block* block;
            int page;
            double y;
        };
        std::vector<Placed> placed;
        int page = 1;
        double y = top_;
        const Block* header = nullptr;
        const Block* tableHeader = tableHeader_ ? &blocks_[*tableHeader_] : nullptr;
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            const Block& b = blocks_[i];
            // A space block landing at the top of a page is dropped, so no page opens with a gap.
            if (b.space && y == top_) continue;
            double needed = b.height;
            // A heading asks for its own height plus the next block's height, so it moves to a new
            // page when that pair does not fit.
            if (b.keepWithNext && i + 1 < blocks_.size()) needed += blocks_[i + 1].height;
            // A break happens only when something is already on the page. A block taller than a
            // whole page is placed on a fresh page and overflows it, rather than breaking forever.
            if (y + needed > bottom_ && y > top_) {
                ++page;
                y = top_;
                // A space that forced a break is not carried onto the new page.
                if (b.space) continue;
                // The header is repeated only while the run of table rows since the header is
                // unbroken. A row that does not fit opens its page with the header, then itself.
                if (b.tableRow && header) {
                    placed.push_back({header, page, y});
                    y += header->height;
                }
            }
            // Any block that is neither a table row nor the header ends the table, so later breaks
            // repeat no header.
            if (&b == tableHeader) header = &b;
            if (!b.tableRow && &b != tableHeader) header = nullptr;
            placed.push_back({&b, page, y});
            y += b.height;
        }
        // The page count is only known once every block is placed, which is why drawing waits for
        // this pass to finish.
        const int pages = page;
        int drawn = 1;
        for (const Placed& p : placed) {
            // The footer is drawn before newPage because it belongs to the page just finished.
            if (p.page != drawn) {
                footer(painter, drawn, pages);
                writer_.newPage();
                drawn = p.page;
            }
            if (p.block->draw) p.block->draw(painter, p.y);
        }
        // The last page's footer, which the loop never reaches.
        footer(painter, drawn, pages);
    }

  private:
    double pt(double points) const { return points * k_; }

    Text text(const QString& s, const QFont& font, double width, QColor color = kInk,
              Qt::Alignment align = Qt::AlignLeft) {
        return Text(s, font, &writer_, width, color, align);
    }

    void add(Block b) { blocks_.push_back(std::move(b)); }
    // Space blocks have no draw closure; draw() checks for that before calling.
    void space(double points) { add({.height = pt(points), .draw = {}, .space = true}); }

    void heading(const QString& words) {
        auto t = std::make_shared<Text>(text(words, fontOf(11.5, true), width_, kAccent));
        // Adds 4 points below the text. The rule is drawn inside that room, 1.6 points above the
        // block's bottom.
        const double h = t->height() + pt(4);
        add({.height = h,
             .draw =
                 [this, t, h](QPainter& p, double y) {
                     t->draw(p, {left_, y});
                     p.fillRect(QRectF(left_, y + h - pt(1.6), width_, pt(0.8)), kRule);
                 },
             .keepWithNext = true});
        // The spacer is the block a heading's keepWithNext measures together with it.
        space(5);
    }

    // Rows of label and value pairs, `columns` pairs a row.
    void facts(const std::vector<std::pair<QString, QString>>& pairs, int columns,
               const std::vector<bool>& mono = {}) {
        const double gap = pt(14);
        const double pairWidth = (width_ - gap * (columns - 1)) / columns;
        const double labelWidth = columns == 1 ? pt(110) : pt(86);
        const double valueWidth = pairWidth - labelWidth;
        // Each row becomes one block with the height of its tallest text plus 4 points. A last row
        // may hold fewer pairs than columns.
        for (std::size_t at = 0; at < pairs.size(); at += static_cast<std::size_t>(columns)) {
            auto cells = std::make_shared<std::vector<std::pair<Text, Text>>>();
            double h = 0;
            for (int c = 0; c < columns && at + c < pairs.size(); ++c) {
                const std::size_t i = at + static_cast<std::size_t>(c);
                const bool isMono = i < mono.size() && mono[i];
                cells->emplace_back(
                    text(pairs[i].first, fontOf(8.5), labelWidth, kMuted),
                    text(pairs[i].second.isEmpty() ? QStringLiteral("—") : pairs[i].second,
                         fontOf(isMono ? 8 : 9.5, false, isMono), valueWidth));
                h = std::max({h, cells->back().first.height(), cells->back().second.height()});
            }
            h += pt(4);
            add({.height = h,
                 .draw = [this, cells, pairWidth, gap, labelWidth](QPainter& p, double y) {
                     double x = left_;
                     for (const auto& [label, value] : *cells) {
                         // The smaller label font is lowered by one point to sit level with the
                         // value.
                         label.draw(p, {x, y + pt(1)});
                         value.draw(p, {x + labelWidth, y});
                         x += pairWidth + gap;
                     }
                 }});
        }
    }

    void title() {
        // The title and its subtitle take the left 60% of the width, and the right-aligned unit
        // takes the rest. The block is as tall as the taller side plus 8 points.
        auto name = std::make_shared<Text>(
            text(QStringLiteral("Service Report"), fontOf(22, true), width_ * 0.6, kAccent));
        auto sub = std::make_shared<Text>(
            text(QStringLiteral("Kivo bill acceptor · a record of the unit's service"), fontOf(9.5),
                 width_ * 0.6, kMuted));
        auto unitLabel = std::make_shared<Text>(
            text(QStringLiteral("UNIT"), fontOf(8, true), width_ * 0.4, kMuted, Qt::AlignRight));
        auto unit = std::make_shared<Text>(
            text(report_.unit, fontOf(18, true, true), width_ * 0.4, kInk, Qt::AlignRight));
        const double h =
            std::max(name->height() + sub->height(), unitLabel->height() + unit->height()) + pt(8);
        add({.height = h, .draw = [this, name, sub, unitLabel, unit, h](QPainter& p, double y) {
                 name->draw(p, {left_, y});
                 sub->draw(p, {left_, y + name->height()});
                 unitLabel->draw(p, {left_ + width_ * 0.6, y + pt(2)});
                 unit->draw(p, {left_ + width_ * 0.6, y + pt(2) + unitLabel->height()});
                 p.fillRect(QRectF(left_, y + h - pt(2.5), width_, pt(2)), kAccent);
             }});
        space(10);
        const auto& r = report_;
        const QString period = r.since ? QStringLiteral("since %1 UTC").arg(timeWords(*r.since))
                                       : QStringLiteral("the whole history");
        // Pairs fill rows left then right, so each row pairs the facts listed one after the other.
        facts({{"Unit", r.unit},
               {"First visit", timeWords(r.firstVisit) + " UTC"},
               {"Model", r.modelName()},
               {"Last visit", timeWords(r.lastVisit) + " UTC"},
               {"Revision", r.status ? r.status->revision : QString()},
               {"Entries", QString::number(r.entries.size()) + ", " + period},
               {"Made by", QStringLiteral("kivo %1 on %2").arg(r.version, r.host)},
               {"Made", timeWords(r.made) + " UTC"}},
              2);
        space(12);
    }

    void stateSection() {
        const auto& r = report_;
        heading(QStringLiteral("Current state, as last seen"));
        std::vector<std::pair<QString, QString>> rows;
        std::vector<bool> mono;
        // Keeps rows and mono in step, one flag per row, as facts() expects.
        const auto row = [&](const QString& label, const QString& value, bool isMono = false) {
            rows.emplace_back(label, value);
            mono.push_back(isMono);
        };
        if (r.status) {
            row("Firmware",
                r.status->firmware + "   (status of " + timeWords(r.status->time) + " UTC)");
            row("Faults",
                r.status->faults.isEmpty() ? QStringLiteral("none") : r.status->faults.join("; "));
        } else {
            row("Firmware", QStringLiteral("no status report in these entries"));
        }
        if (r.flash) {
            QString last = r.flash->outcome + ", " + timeWords(r.flash->time) + " UTC";
            if (!r.flash->file.isEmpty()) last += ", " + r.flash->file;
            row("Last flash", last);
            row("Image SHA-256", r.flash->digest, true);
        } else {
            row("Last flash", QStringLiteral("none in these entries"));
        }
        if (r.configuration)
            row("Configuration", QStringLiteral("%1 %2 UTC")
                                     .arg(r.configuration->how == QLatin1String("read")
                                              ? QStringLiteral("read from the acceptor")
                                              : QStringLiteral("sent and acknowledged"),
                                          timeWords(r.configuration->time)));
        else
            row("Configuration", QStringLiteral("none seen in these entries"));
        facts(rows, 1, mono);
        // The grid follows the facts only when a configuration was seen.
        if (r.configuration) {
            space(2);
            settingsGrid(r.configuration->words);
        }
        space(12);
    }

    // The seven settings as a boxed grid: label over value.
    void settingsGrid(const std::vector<SettingWords>& settings) {
        // Seven settings make a row of 4 and a row of 3.
        const int perRow = 4;
        // Matches the 110-point label width of single-column facts, so the grid lines up under the
        // values.
        const double indent = pt(110);
        const double cellWidth = (width_ - indent) / perRow;
        for (std::size_t at = 0; at < settings.size(); at += perRow) {
            auto cells = std::make_shared<std::vector<std::pair<Text, Text>>>();
            double h = 0;
            for (std::size_t i = at; i < std::min(settings.size(), at + perRow); ++i) {
                cells->emplace_back(
                    text(settings[i].label, fontOf(7.5), cellWidth - pt(2 * kCellPadX), kMuted),
                    text(settings[i].words, fontOf(9, true), cellWidth - pt(2 * kCellPadX)));
                h = std::max(h, cells->back().first.height() + cells->back().second.height());
            }
            h += pt(2 * kCellPadY);
            add({.height = h, .draw = [this, cells, indent, cellWidth, h](QPainter& p, double y) {
                     double x = left_ + indent;
                     for (const auto& [label, value] : *cells) {
                         // The box is 3 points narrower and shorter than its cell, which leaves
                         // gaps between boxes.
                         p.fillRect(QRectF(x, y, cellWidth - pt(3), h - pt(3)), kStripe);
                         label.draw(p, {x + pt(kCellPadX), y + pt(kCellPadY) - pt(1)});
                         value.draw(
                             p, {x + pt(kCellPadX), y + pt(kCellPadY) - pt(1) + label.height()});
                         x += cellWidth;
                     }
                 }});
        }
    }

    void procedureSection() {
        // Without procedures the whole section is left out, heading included.
        if (report_.procedures.empty()) return;
        heading(QStringLiteral("Procedures"));
        std::vector<std::pair<QString, QString>> rows;
        std::vector<bool> mono;
        for (const ProcedureUsed& used : report_.procedures) {
            rows.emplace_back(used.name.isEmpty() ? QStringLiteral("(no name)") : used.name,
                              used.digest.isEmpty() ? QStringLiteral("no digest kept")
                                                    : "SHA-256 " + used.digest);
            // Only an actual digest is set in the fixed-width font.
            mono.push_back(!used.digest.isEmpty());
        }
        facts(rows, 1, mono);
        space(12);
    }

    // The columns of the entries' table, their widths in points (the reason takes the rest).
    std::vector<double> columnWidths() const {
        // The five fixed columns add up to 356 points. The reason column takes what is left, about
        // 143 points on A4.
        std::vector<double> widths{88, 52, 62, 92, 62};
        double used = 0;
        for (double& w : widths) {
            w = pt(w);
            used += w;
        }
        widths.push_back(width_ - used);
        return widths;
    }

    void entryTable() {
        heading(QStringLiteral("Entries, oldest first (%1)").arg(report_.entries.size()));
        const std::vector<double> widths = columnWidths();
        // The header.
        {
            const QStringList names{"Time (UTC)", "Program", "Port",
                                    "Command",    "Outcome", "Reason"};
            auto cells = std::make_shared<std::vector<Text>>();
            double h = 0;
            for (qsizetype i = 0; i < names.size(); ++i) {
                cells->push_back(text(names[i], fontOf(8, true),
                                      widths[static_cast<std::size_t>(i)] - pt(2 * kCellPadX),
                                      Qt::white));
                h = std::max(h, cells->back().height());
            }
            // The header gets one point more padding than the body rows.
            h += pt(2 * kCellPadY + 1);
            add({.height = h, .draw = [this, cells, widths, h](QPainter& p, double y) {
                     p.fillRect(QRectF(left_, y, width_, h), kAccent);
                     double x = left_;
                     for (std::size_t i = 0; i < cells->size(); ++i) {
                         (*cells)[i].draw(p, {x + pt(kCellPadX), y + pt(kCellPadY)});
                         x += widths[i];
                     }
                 }});
            // draw() uses this index to recognise the header and repeat it on pages that begin
            // with rows.
            tableHeader_ = blocks_.size() - 1;
        }
        int index = 0;
        // The index counts from 0, so every second entry, starting with the second, is striped.
        for (const ReportEntry& e : report_.entries) entryRow(e, widths, index++);
        space(14);
    }

    void entryRow(const ReportEntry& e, const std::vector<double>& widths, int index) {
        const QFont body = fontOf(7.5);
        const auto inner = [&](std::size_t column) { return widths[column] - pt(2 * kCellPadX); };
        struct Cell {
            std::vector<Text> lines;
            double height = 0;
        };
        auto cells = std::make_shared<std::vector<Cell>>(6);
        // A cell can stack several Texts. Its height is their sum, and the row takes the tallest
        // cell.
        const auto put = [&](std::size_t column, Text t) {
            (*cells)[column].height += t.height();
            (*cells)[column].lines.push_back(std::move(t));
        };
        // Only an outcome of exactly "ok" is drawn in the pass colour; anything else gets the fail
        // colour.
        const bool ok = e.outcome == QLatin1String("ok");
        put(0, text(timeWords(e.time), body, inner(0)));
        put(1, text(e.program, body, inner(1)));
        put(2, text(e.port, body, inner(2)));
        put(3, text(e.procedure.isEmpty() ? e.command : e.command + ' ' + e.procedure,
                    fontOf(7.5, !e.procedure.isEmpty()), inner(3)));
        // A digest adds a second line under the command with its first 12 characters, marked as
        // cut.
        if (!e.digest.isEmpty())
            put(3, text("sha256 " + e.digest.left(12) + "…", fontOf(6.5, false, true), inner(3),
                        kMuted));
        put(4, text(e.outcome, fontOf(7.5, true), inner(4), ok ? kPass : kFail));
        put(5, text(e.reason, body, inner(5)));
        double h = 0;
        for (const Cell& c : *cells) h = std::max(h, c.height);
        h += pt(2 * kCellPadY);
        const bool striped = index % 2 == 1;
        add({.height = h,
             .draw =
                 [this, cells, widths, h, striped](QPainter& p, double y) {
                     if (striped) p.fillRect(QRectF(left_, y, width_, h), kStripe);
                     p.fillRect(QRectF(left_, y + h - pt(0.4), width_, pt(0.4)), kRule);
                     double x = left_;
                     for (std::size_t i = 0; i < cells->size(); ++i) {
                         double at = y + pt(kCellPadY);
                         for (const Text& line : (*cells)[i].lines) {
                             line.draw(p, {x + pt(kCellPadX), at});
                             at += line.height();
                         }
                         x += widths[i];
                     }
                 },
             .tableRow = true});
    }

    void signatures() {
        heading(QStringLiteral("Signatures"));
        const double gap = pt(24);
        const double boxWidth = (width_ - gap) / 2;
        auto who = std::make_shared<std::vector<Text>>();
        auto fields = std::make_shared<std::vector<Text>>();
        for (const char* w : {"Service technician", "Customer"})
            who->push_back(text(QLatin1String(w), fontOf(9, true), boxWidth));
        for (const char* f : {"Name", "Signature", "Date"})
            fields->push_back(text(QLatin1String(f), fontOf(7.5), boxWidth, kMuted));
        const double fieldGap = pt(22);
        // The block's height holds the name line and three ruled fields 22 points apart, plus the
        // last label below its rule.
        const double h = who->front().height() + fieldGap * 3 + fields->back().height() + pt(4);
        add({.height = h,
             .draw = [this, who, fields, gap, boxWidth, fieldGap](QPainter& p, double y) {
                 for (std::size_t i = 0; i < who->size(); ++i) {
                     // Two boxes side by side, the second starting one box width plus 24 points
                     // from the left.
                     const double x = left_ + static_cast<double>(i) * (boxWidth + gap);
                     (*who)[i].draw(p, {x, y});
                     double line = y + (*who)[i].height() + fieldGap;
                     for (const Text& field : *fields) {
                         p.fillRect(QRectF(x, line, boxWidth, pt(0.6)), kInk);
                         field.draw(p, {x, line + pt(1.5)});
                         line += fieldGap;
                     }
                 }
             }});
    }

    void footer(QPainter& painter, int page, int pages) {
        // This works out to bottom_ plus 12 points, inside the band reserved for the footer.
        const double y = pageHeight_ - pt(kMargin) - pt(kFooterHeight) + pt(12);
        painter.fillRect(QRectF(left_, y, width_, pt(0.6)), kRule);
        const Text left(QStringLiteral("Kivo service report · unit %1 · kivo %2 on %3")
                            .arg(report_.unit, report_.version, report_.host),
                        fontOf(7.5), &writer_, width_ * 0.75, kMuted);
        const Text right(QStringLiteral("Page %1 of %2").arg(page).arg(pages), fontOf(7.5),
                         &writer_, width_ * 0.25, kMuted, Qt::AlignRight);
        left.draw(painter, {left_, y + pt(4)});
        right.draw(painter, {left_ + width_ * 0.75, y + pt(4)});
    }

    QPdfWriter& writer_;
    const ServiceReport& report_;
    std::vector<Block> blocks_;
    // Empty until entryTable runs. Without it, draw() repeats no header.
    std::optional<std::size_t> tableHeader_;  // the entries' header among the blocks
    double k_ = 1.0;
    double pageWidth_ = 0, pageHeight_ = 0;
    double left_ = 0, width_ = 0, top_ = 0, bottom_ = 0;
};

}  // namespace

QByteArray toPdf(const ServiceReport& report) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // Must come before the Composer is built, which turns it into k_.
        writer.setResolution(kResolution);
        // Zero margins: the Composer applies its own margins.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        writer.setTitle(QStringLiteral("Service report: unit %1").arg(report.unit));
        writer.setCreator(QStringLiteral("kivo %1").arg(report.version));
        Composer composer(writer, report);
        composer.compose();
        QPainter painter(&writer);
        painter.setRenderHint(QPainter::Antialiasing);
        // compose() has already run, so this only places the blocks and paints them.
        composer.draw(painter);
        painter.end();
    }
    return bytes;
}

}  // namespace kivo::report
