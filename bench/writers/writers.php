<?php
// The PHP writers of bench/make_writers.sh: TCPDF, FPDF and dompdf.
//
//   php writers.php WRITER LANG TEXT IMAGE OUT
//
// As writers.py: LANG en or ja, IMAGE a PNG for the first page or -.
[, $writer, $lang, $textPath, $image, $out] = $argv;
$text = file_get_contents($textPath);
$paragraphs = array_values(array_filter(array_map(fn($p) => trim(preg_replace('/\s+/u', ' ', $p)),
    preg_split('/\n\s*\n/', $text)), 'strlen'));
$cjk = $lang === 'ja';

if ($writer === 'tcpdf') {
    require '/usr/share/php/tcpdf/tcpdf.php';
    $pdf = new TCPDF('P', 'mm', 'A4');
    $pdf->setPrintHeader(false);
    $pdf->AddPage();
    // cid0jp is a font the reader supplies; dejavusans is embedded as a subset.
    $pdf->SetFont($cjk ? 'cid0jp' : 'dejavusans', '', 10);
    if ($image !== '-') {
        $pdf->Image($image, 15, 15, 80);
        $pdf->SetFillColor(200, 220, 255);
        $pdf->Rect(110, 15, 80, 50, 'DF');
        $pdf->SetY(75);
    }
    foreach ($paragraphs as $p) $pdf->MultiCell(0, 5, $p, 0, 'L', false, 1, '', '', true, 0, false, true, 0, 'T', false);
    $pdf->Output($out, 'F');
} elseif ($writer === 'fpdf') {
    require '/usr/share/php/fpdf/fpdf.php';
    $pdf = new FPDF();
    $pdf->AddPage();
    $pdf->SetFont('Times', '', 11);
    if ($image !== '-') {
        $pdf->Image($image, 15, 15, 80);
        $pdf->SetDrawColor(200, 0, 0);
        $pdf->Line(110, 15, 190, 65);
        $pdf->SetY(75);
    }
    // FPDF's standard fonts take Windows-1252.
    foreach ($paragraphs as $p) $pdf->MultiCell(0, 5, iconv('UTF-8', 'windows-1252//TRANSLIT', $p));
    $pdf->Output('F', $out);
} elseif ($writer === 'dompdf') {
    require '/usr/share/php/dompdf/autoload.php';
    $options = new Dompdf\Options();
    $options->setChroot(['/']);
    $options->setFontCache(getenv('DOMPDF_FONTS'));
    $options->setFontDir(getenv('DOMPDF_FONTS'));
    $dompdf = new Dompdf\Dompdf($options);
    $font = $cjk ? '@font-face { font-family: ipag; src: url("file:///usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"); }'
        . ' body { font-family: ipag; }' : 'body { font-family: serif; }';
    $html = "<html><head><style>$font td { border: 1px solid #888; }</style></head><body>";
    if ($image !== '-') {
        $html .= "<h1>" . htmlspecialchars(mb_substr($paragraphs[0], 0, 40)) . "</h1><img src=\"file://$image\" width=\"300\">";
        $html .= "<table>" . implode('', array_map(fn($w) => "<tr><td>" . htmlspecialchars($w) . "</td><td>" . strlen($w)
            . "</td></tr>", array_slice(explode(' ', $paragraphs[0]), 0, 10))) . "</table>";
    }
    foreach ($paragraphs as $p) $html .= '<p>' . htmlspecialchars($p) . '</p>';
    $dompdf->loadHtml($html . '</body></html>');
    $dompdf->render();
    file_put_contents($out, $dompdf->output());
}
