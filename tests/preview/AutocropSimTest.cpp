// Autocrop on a real preview: the engine previews the simulated scanner's chart over loopback,
// its rows go into the canvas's buffer as the window passes them on, and autocrop must find the
// chart's published document rectangle.

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "preview/Autocrop.h"
#include "preview/PreviewImageBuffer.h"
#include "sim/TestChart.h"

namespace rq::enginetest {
namespace {

TEST_F(EngineFixture, AutocropFindsTheChartDocumentInAPreview) {
    SimConfig config;
    config.networkID = "NETC";
    ASSERT_TRUE(startSim("127.66.15.1", config));
    const JobResult result = run(engine_->getPreviewScanInfo());
    ASSERT_EQ(result.statuses, (std::vector<int32_t>{1, 3, 4, 5}));

    PreviewImageBuffer buffer;
    const uint64_t job = buffer.drawImageWidth(638, 877);
    const std::vector<uint64_t> rows = recorder_.previewRowIndices();
    const std::vector<uint8_t> pixels = recorder_.previewPixels();
    ASSERT_EQ(pixels.size(), rows.size() * 638 * 3);
    for (size_t i = 0; i < rows.size(); ++i)
        buffer.appendImage(pixels.data() + i * 638 * 3, 638 * 3, 1, {job, rows[i]});
    ASSERT_TRUE(buffer.isComplete());
    buffer.updateImageRepBufferAndBufferAll();

    std::optional<AutocropEdges> edges;
    buffer.visitGray([&](const BitmapRep& grey) { edges = findDocumentEdges(grey); });
    ASSERT_TRUE(edges.has_value());
    const PreviewRect found = autocropBedRect(*edges, 638, 877, {8.5, 11.693});
    const SimRectInches document = TestChartGeometry::document;
    const PreviewRect want{document.x * 72, document.y * 72, document.width * 72, document.height * 72};
    // Within a point at the left, right and bottom edges. The top edge is taken at the row above
    // the document (whose window reaches into it): one preview row is 0.96 point, and the chart's
    // edge at 1.5 inches falls on the middle of a row, so the top is allowed one and a half.
    EXPECT_NEAR(found.x, want.x, 1.0);
    EXPECT_NEAR(found.y, want.y, 1.5);
    EXPECT_NEAR(found.x + found.width, want.x + want.width, 1.0);
    EXPECT_NEAR(found.y + found.height, want.y + want.height, 1.0);
    EXPECT_LE(found.y, want.y); // never cuts into the document
}

} // namespace
} // namespace rq::enginetest
