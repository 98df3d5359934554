# R's pdf() and cairo_pdf(), the R writers of bench/make_writers.sh.
#
#   Rscript writers.R WRITER LANG TEXT IMAGE OUT
#
# As writers.py: pages of text drawn line by line; with IMAGE other than -,
# first a page of plots of the text's word lengths.
args <- commandArgs(trailingOnly = TRUE)
writer <- args[1]; lang <- args[2]; text <- readLines(args[3], encoding = "UTF-8", warn = FALSE)
image <- args[4]; out <- args[5]
family <- if (lang == "ja") "Noto Sans CJK JP" else "serif"
if (writer == "pdf") pdf(out, paper = "a4", width = 8.27, height = 11.69) else
  cairo_pdf(out, width = 8.27, height = 11.69, family = family, onefile = TRUE)
if (image != "-") {
  words <- nchar(unlist(strsplit(text, "[[:space:]]+")))
  words <- words[words > 0]
  par(mfrow = c(2, 2))
  hist(words, main = "Word lengths", xlab = "letters", col = "lightblue")
  plot(cumsum(words), type = "l", main = "Letters so far", xlab = "word", ylab = "letters")
  boxplot(words, main = "Spread")
  pie(table(pmin(words, 8)), main = "Share by length")
  par(mfrow = c(1, 1))
}
width <- if (lang == "ja") 44 else 90
lines <- unlist(lapply(text, function(l) if (nchar(l) <= width) l else
  substring(l, seq(1, nchar(l), width), pmin(seq(width, nchar(l) + width - 1, width), nchar(l)))))
for (start in seq(1, length(lines), by = 60)) {
  plot.new()
  par(mar = c(1, 1, 1, 1))
  chunk <- lines[start:min(start + 59, length(lines))]
  text(0, 1 - seq_along(chunk) / 61, chunk, adj = 0, cex = 0.6, family = if (writer == "pdf") "serif" else family)
}
invisible(dev.off())
