# Prawn, the Ruby writer of bench/make_writers.sh.
#
#   ruby writers.rb LANG TEXT IMAGE OUT
#
# As writers.py: LANG en or ja, IMAGE a PNG for the first page or -.
require 'prawn'

lang, text_path, image, out = ARGV
paragraphs = File.read(text_path, encoding: 'UTF-8').split(/\n\s*\n/).map { |p| p.split.join(' ') }.reject(&:empty?)
Prawn::Document.generate(out, page_size: 'A4') do |pdf|
  # An embedded TrueType subset: Prawn's built-in fonts take Windows-1252 only.
  pdf.font(lang == 'ja' ? '/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf' :
                          '/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf')
  pdf.font_size 10
  if image != '-'
    pdf.image image, width: 240
    pdf.stroke_color 'cc3333'
    pdf.stroke_rectangle [300, pdf.bounds.top], 200, 160
    pdf.fill_color 'ddeeff'
    pdf.fill_rounded_rectangle [300, pdf.bounds.top - 20], 160, 120, 10
    pdf.fill_color '000000'
  end
  paragraphs.each { |p| pdf.text p }
end
