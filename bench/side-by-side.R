# The work of a scripted TALVORIN session done in R, for the side-by-side
# benchmark (bench/side-by-side).  Modes:
#   Rscript side-by-side.R session BASELINE SECONDARY
#       baseline fit and ED50-SD refit with goodness of fit, percentiles and
#       their Fieller ranges, a p-value table for m = 100, then the combined
#       analysis: each curve alone, pooled, equal slopes, equal ED50s, tests
#   Rscript side-by-side.R generate N FILE
#       N dose levels over [-2, 2], 20 subjects each, deaths drawn around
#       Phi(0.5 + 1.5 x), written in the program's data file format
#   Rscript side-by-side.R fit FILE RUNS
#       glm (probit link) on FILE RUNS times; prints the median seconds

readset <- function(file) {
  v <- scan(file, quiet = TRUE)
  n <- v[1]
  m <- matrix(v[2:(1 + 3 * n)], ncol = 3, byrow = TRUE)
  data.frame(x = m[, 1], d = m[, 2], n = m[, 3])
}

probit <- binomial(link = "probit")

fitab <- function(s) glm(cbind(d, n - d) ~ x, family = probit, data = s)

# Log-likelihood of one curve in the ED50-standard deviation form.
nllms <- function(p, s) -sum(dbinom(s$d, s$n, pnorm((s$x - p[1]) / p[2]), log = TRUE))

# The ED50-SD refit, started from the intercept-slope estimates.
fitms <- function(s, ab) {
  o <- optim(c(-ab[1] / ab[2], 1 / ab[2]), nllms, s = s, method = "BFGS", hessian = TRUE)
  list(est = o$par, vc = solve(o$hessian))
}

baseline <- function(s) {
  fit <- fitab(s)
  ab <- coef(fit)
  df <- nrow(s) - 2
  chisq <- sum(residuals(fit, type = "pearson")^2)
  g <- deviance(fit)
  peartail <- pchisq(chisq, df, lower.tail = FALSE)
  gsqtail <- pchisq(g, df, lower.tail = FALSE)
  heter <- if (peartail < 0.1 && df > 0) chisq / df else 1
  vc <- vcov(fit) * heter
  ms <- fitms(s, ab)
  z <- if (heter > 1) qt(0.975, df) else qnorm(0.975)
  # Fieller ranges of the percentiles
  pct <- t(sapply(1:9 / 10, function(p) {
    zg <- qnorm(p)
    ed <- (zg - ab[1]) / ab[2]
    gg <- z^2 * vc[2, 2] / ab[2]^2
    h <- ed + gg / (1 - gg) * (ed + vc[1, 2] / vc[2, 2])
    d <- z / (ab[2] * (1 - gg)) *
      sqrt(vc[1, 1] + 2 * ed * vc[1, 2] + ed^2 * vc[2, 2] - gg * (vc[1, 1] - vc[1, 2]^2 / vc[2, 2]))
    c(p, ed, h - d, h + d)
  }))
  print(summary(fit))
  print(c(chisq = chisq, peartail = peartail, g = g, gsqtail = gsqtail))
  print(ms)
  print(pct)
  # p-values for a single-dose secondary study of m subjects at the ED50
  m <- 100
  ed50 <- -ab[1] / ab[2]
  r <- 0
  p <- 0
  while (p <= 0.05) {
    s2 <- rbind(s, data.frame(x = ed50, d = r, n = m))
    p <- pchisq(deviance(fitab(s2)) - g, 1, lower.tail = FALSE)
    cat(sprintf("%d or %d  %9.4f\n", r, m - r, p))
    r <- r + 1
  }
}

# Log-likelihood of the equal-ED50 model: common ED50 e, slopes b1 and b2.
nlled <- function(p, s) {
  b <- ifelse(s$pop == 0, p[2], p[3])
  -sum(dbinom(s$d, s$n, pnorm(b * (s$x - p[1])), log = TRUE))
}

combined <- function(s0, s1) {
  f1 <- fitab(s1)
  f0 <- fitab(s0)
  ms1 <- fitms(s1, coef(f1))
  ms0 <- fitms(s0, coef(f0))
  s <- rbind(cbind(s0, pop = 0), cbind(s1, pop = 1))
  pooled <- fitab(s)
  mspooled <- fitms(s, coef(pooled))
  eqslope <- glm(cbind(d, n - d) ~ 0 + factor(pop) + x, family = probit, data = s)
  c2 <- coef(eqslope)
  nll2 <- function(p) {
    e <- ifelse(s$pop == 0, p[1], p[2])
    -sum(dbinom(s$d, s$n, pnorm((s$x - e) / p[3]), log = TRUE))
  }
  o2 <- optim(c(-c2[1] / c2[3], -c2[2] / c2[3], 1 / c2[3]), nll2, method = "BFGS", hessian = TRUE)
  vc2 <- solve(o2$hessian)
  g3 <- deviance(f0) + deviance(f1)
  # equal slopes: Z from the separate fits, LR from model (2) against (3)
  b0 <- coef(f0)[2]
  b1 <- coef(f1)[2]
  zs <- (b0 - b1) / sqrt(vcov(f0)[2, 2] + vcov(f1)[2, 2])
  lrs <- deviance(eqslope) - g3
  # equal ED50s: Z from the separate refits, LR from the equal-ED50 model
  ze <- (ms0$est[1] - ms1$est[1]) / sqrt(ms0$vc[1, 1] + ms1$vc[1, 1])
  c0 <- coef(f0)
  c1 <- coef(f1)
  oe <- optim(c((-c0[1] / c0[2] - c1[1] / c1[2]) / 2, c0[2], c1[2]), nlled, s = s, method = "BFGS")
  sat <- -sum(dbinom(s$d, s$n, s$d / s$n, log = TRUE))
  lre <- 2 * (oe$value - sat) - g3
  print(summary(f0))
  print(summary(f1))
  print(summary(pooled))
  print(mspooled)
  print(summary(eqslope))
  print(list(est = o2$par, vc = vc2))
  print(c(zs = zs, pzs = 2 * pnorm(-abs(zs)), lrs = lrs, plrs = pchisq(lrs, 1, lower.tail = FALSE)))
  print(c(ze = ze, pze = 2 * pnorm(-abs(ze)), lre = lre, plre = pchisq(lre, 1, lower.tail = FALSE)))
  # equal ED50s given equal slopes: model (1) against model (2)
  zq <- (o2$par[1] - o2$par[2]) / sqrt(vc2[1, 1] + vc2[2, 2] - 2 * vc2[1, 2])
  lrq <- deviance(pooled) - deviance(eqslope)
  print(c(zq = zq, pzq = 2 * pnorm(-abs(zq)), lrq = lrq, plrq = pchisq(lrq, 1, lower.tail = FALSE)))
}

args <- commandArgs(trailingOnly = TRUE)
if (args[1] == "session") {
  s0 <- readset(args[2])
  s1 <- readset(args[3])
  baseline(s0)
  combined(s0, s1)
} else if (args[1] == "generate") {
  n <- as.numeric(args[2])
  set.seed(12345)
  x <- if (n > 1) -2 + 4 * (0:(n - 1)) / (n - 1) else 0
  d <- rbinom(n, 20, pnorm(0.5 + 1.5 * x))
  writeLines(c(format(n, scientific = FALSE), sprintf("%.17g %d 20", x, d)), args[3])
} else if (args[1] == "fit") {
  s <- readset(args[2])
  runs <- as.integer(args[3])
  t <- numeric(runs)
  for (i in seq_len(runs)) {
    t[i] <- system.time(fit <- fitab(s))[["elapsed"]]
  }
  cat(sprintf("%.6f %.10g %.10g\n", median(t), coef(fit)[1], coef(fit)[2]))
} else {
  stop("mode: session, generate or fit")
}
